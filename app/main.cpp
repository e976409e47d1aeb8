/*
 * Hands the run to QVApplication, whose result becomes the exit code.
 */
#include "app/QVApplication.h"

int main(int argc, char **argv) {
  QVApplication app(argc, argv);
  return app.runApplication();
}
