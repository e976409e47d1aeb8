// A plain shared library without plug-in metadata.
extern "C" int orvalle_not_a_plugin() { return 1; }
