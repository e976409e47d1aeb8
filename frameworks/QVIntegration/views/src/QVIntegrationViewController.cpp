/*
 * Moves the settings of one integration instance between the shared store and a form. The first
 * view() call or the first show leads to loadView(), which builds a standard form if the widget is
 * still bare, binds the outlets and wires the enable button. Only a standard form is then filled
 * from the stored dictionary. Edits stay in the widgets and in Enabled until SaveButtonClick
 * writes them under GUID and announces the change through the hub.
 */
#include "QVIntegration/QVIntegrationViewController.h"

#include <QAbstractButton>
#include <QFont>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/UserDefaults.h"

namespace {
}  // namespace

// loadView() is not called here: during base construction a virtual call would reach this class's
// version, never a subclass's.
QVIntegrationViewController::QVIntegrationViewController(const QString &uuid, bool initial, QWidget *parent)
    : QWidget(parent), Defaults(BackgroundHandler::SharedHandler()->GetUserDefaults()), GUID(uuid),
      InitialLoad(initial) {}

QVIntegrationViewController::~QVIntegrationViewController() = default;

QWidget *QVIntegrationViewController::view() {
  if (!viewLoaded_) {
    // Set before the call, so that a loadView() that asks for view() itself gets the widget back
    // instead of recursing.
    viewLoaded_ = true;
    loadView();
  }
  return this;
}

void QVIntegrationViewController::showEvent(QShowEvent *event) {
  view();
  QWidget::showEvent(event);
}

void QVIntegrationViewController::setSaveBtn(QAbstractButton *saveButton) { saveBtn_ = saveButton; }

QVariantMap QVIntegrationViewController::InstanceDictionary() const {
  if (!Defaults || GUID.isEmpty()) return {};
  return Defaults->dictionaryForKey(GUID);
}

void QVIntegrationViewController::loadView() {
  viewLoaded_ = true;
  // A subclass that ran setupUi() first has a layout or child widgets by now, so its form is left
  // alone; the same test keeps a second call from building the standard form twice.
  if (!layout() && findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).isEmpty()) buildStandardForm();
  bindOutlets();
  // Were a repeated loadView() to connect the same button again, one click would toggle Enabled
  // twice and leave it as it was.
  if (EnableButton && connectedEnableButton_ != EnableButton) {
    connectedEnableButton_ = EnableButton;
    connect(EnableButton, &QAbstractButton::clicked, this, [this] { EnableButtonClick(EnableButton); });
  }
  if (!builtStandardForm_) return;

  // The standard form shows the stored instance.
  const QVariantMap stored = InstanceDictionary();
  if (IntegrationNameBox && stored.contains(SettingsKey::IntegrationName)) IntegrationNameBox->setText(stored.value(SettingsKey::IntegrationName).toString());
  if (!InitialLoad && !stored.isEmpty()) {
    const QVariant flag = stored.value(SettingsKey::IntegrationEnabled);
    // QVariant's own toBool() takes only an empty string, "0" and "false" as false, so "no" needs
    // this test. A stored " No " becomes "no" and disables; "yes", an empty string or a missing
    // flag leaves the instance enabled.
    const QString text = flag.toString().trimmed().toLower();
    Enabled = !flag.isValid() || (flag.typeId() == QMetaType::QString ? !(text == u"no" || text == u"false" || text == u"0")
                                                                       : flag.toBool());
  }
  showEnabled(Enabled);
}

void QVIntegrationViewController::buildStandardForm() {
  builtStandardForm_ = true;
  auto *outer = new QVBoxLayout(this);
  FormTitle = new QLabel(this);
  FormTitle->setObjectName(QStringLiteral("FormTitle"));
  QFont title = FormTitle->font();
  title.setBold(true);
  title.setPointSizeF(title.pointSizeF() * 1.3);
  FormTitle->setFont(title);
  outer->addWidget(FormTitle);

  auto *form = new QFormLayout;
  NameLbl = new QLabel(Translations::TranslatePhrase(QStringLiteral("Name")), this);
  NameLbl->setObjectName(QStringLiteral("NameLbl"));
  IntegrationNameBox = new QLineEdit(this);
  IntegrationNameBox->setObjectName(QStringLiteral("IntegrationNameBox"));
  form->addRow(NameLbl, IntegrationNameBox);
  outer->addLayout(form);

  EnableButton = new QPushButton(this);
  EnableButton->setObjectName(QStringLiteral("EnableButton"));
  outer->addWidget(EnableButton, 0, Qt::AlignLeft);

  AuthStatusLbl = new QLabel(this);
  AuthStatusLbl->setObjectName(QStringLiteral("AuthStatusLbl"));
  AuthStatusLbl->setWordWrap(true);
  outer->addWidget(AuthStatusLbl);
  RequestAuthButton = new QPushButton(this);
  RequestAuthButton->setObjectName(QStringLiteral("RequestAuthButton"));
  RequestAuthButton->hide();  // only integrations that authorise show it
  outer->addWidget(RequestAuthButton, 0, Qt::AlignLeft);
  outer->addStretch(1);
}

void QVIntegrationViewController::bindOutlets() {
  auto bind = [this](auto *&outlet, const char *name) {
    using T = std::remove_pointer_t<std::remove_reference_t<decltype(outlet)>>;
    // Outlets already set are kept. A widget with the right name but a type that does not fit is
    // not found, which leaves the outlet null.
    if (!outlet) outlet = findChild<T *>(QString::fromLatin1(name));
  };
  bind(FormTitle, "FormTitle");
  bind(NameLbl, "NameLbl");
  bind(IntegrationNameBox, "IntegrationNameBox");
  bind(EnableButton, "EnableButton");
  bind(AuthStatusLbl, "AuthStatusLbl");
  bind(RequestAuthButton, "RequestAuthButton");
}

// The enable button itself stays usable, or a disabled instance could not be switched on again.
void QVIntegrationViewController::showEnabled(bool enabled) {
  if (EnableButton)
    EnableButton->setText(Translations::TranslatePhrase(enabled ? QStringLiteral("Disable") : QStringLiteral("Enable")));
  if (IntegrationNameBox) IntegrationNameBox->setEnabled(enabled);
  if (RequestAuthButton) RequestAuthButton->setEnabled(enabled);
}

bool QVIntegrationViewController::SaveButtonClick(QObject *) {
  if (!Defaults || GUID.isEmpty()) return false;
  // Keys the form does not show are kept.
  QVariantMap dictionary = InstanceDictionary();
  if (IntegrationNameBox) dictionary.insert(SettingsKey::IntegrationName, IntegrationNameBox->text());
  dictionary.insert(SettingsKey::IntegrationEnabled, Enabled);
  Defaults->setObject(GUID, dictionary);
  // Announced after the store is written, so that a delegate that reads it again finds the new
  // values.
  BackgroundHandler::SharedHandler()->IntegrationsChanged();
  return true;
}

bool QVIntegrationViewController::DeleteButtonClick(QObject *) {
  if (!Defaults || GUID.isEmpty()) return false;
  Defaults->removeObjectForKey(GUID);
  return true;
}

bool QVIntegrationViewController::CancelButtonClick(QObject *) { return true; }

bool QVIntegrationViewController::EnableButtonClick(QObject *) {
  Enabled = !Enabled;
  showEnabled(Enabled);
  return true;
}
