/*
 * Edits the client's settings through SettingsManager. Every show reloads the controls from the
 * manager, so edits from a dialog left without OK are lost. OK validates the proxy fields, writes
 * every control back and accepts. The proxy combo box's index is the SettingsProxy type; the
 * address fields appear only for HTTP and SOCKS. Empty fields are filled from addresses remembered
 * per type in a QSettings group, which validateProxyFields writes. A language change is stored at
 * once and may emit restartRequested.
 */
#include "settings-dialog.h"

#include "brand.h"
#include "message-boxes.h"
#include "settings-manager.h"
#include "settings-proxy.h"
#include "translation-helper.h"
#include "ui_settings-dialog.h"

#include <QCloseEvent>
#include <QIcon>
#include <QSettings>
#include <QShowEvent>
#include <QTimer>

namespace {

// This group is written by validateProxyFields and read by
// showHideControlsBasedOnCurrentProxyType.
const char kRememberedProxyGroup[] = "SettingsDialog";

// The word the remembered address of a proxy type is stored under: "http"
// or "socks"; empty for the types that have no address.
QString proxyTypeWord(int type)
{
    switch (type) {
    case SettingsProxy::HttpProxy:
        return QStringLiteral("http");
    case SettingsProxy::SocksProxy:
        return QStringLiteral("socks");
    default:
        return QString();
    }
}

bool hasProxyAddress(int type)
{
    return !proxyTypeWord(type).isEmpty();
}

} // namespace

// Builds one "Language - Territory" entry per locale in the given order. A non-empty list has its
// first entry overwritten by "-- System --", so index 0 means the system language and the first
// locale's own name is never shown.
QStringList getLanguageList(const QList<QLocale> &locales)
{
    QStringList list;
    for (const QLocale &locale : locales) {
        QString country = QLocale::territoryToString(locale.territory());
        // The two Chinese territories are shown by script, e.g. Chinese in China becomes "Chinese
        // - Simplified".
        if (country == QLatin1String("China"))
            country = QStringLiteral("Simplified");
        else if (country == QLatin1String("Taiwan"))
            country = QStringLiteral("Traditional");
        list.append(QStringLiteral("%1 - %2").arg(QLocale::languageToString(locale.language()),
                                                  country));
    }
    if (!list.isEmpty())
        list[0] = QStringLiteral("-- System --");
    return list;
}

SettingsDialog::SettingsDialog(SettingsManager *settings, QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::SettingsDialog>()), m_settings(settings)
{
    m_ui->setupUi(this);
    setWindowTitle(tr("Settings"));
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    m_ui->mAutoStartCheckBox->setText(tr("Auto start %1 after login").arg(getBrand()));
    m_ui->mHideDockIconCheckBox->setText(tr("Hide %1 Icon from the dock").arg(getBrand()));
    m_ui->mTabWidget->setCurrentIndex(BasicTab);

    m_ui->mLanguageComboBox->addItems(
            getLanguageList(TranslationHelper::instance()->getInstalledLanguages()));

    // The item indexes are the proxy types of SettingsProxy.
    m_ui->mProxyMethodComboBox->insertItem(SettingsProxy::NoProxy, tr("None"));
    m_ui->mProxyMethodComboBox->insertItem(SettingsProxy::HttpProxy, tr("HTTP Proxy"));
    m_ui->mProxyMethodComboBox->insertItem(SettingsProxy::SocksProxy, tr("Socks5 Proxy"));
    m_ui->mProxyMethodComboBox->insertItem(SettingsProxy::SystemProxy, tr("System Proxy"));
    // Starts in the address-less state; loadSettings on show switches to the stored type.
    showHideControlsBasedOnCurrentProxyType(SettingsProxy::NoProxy);
    // Username and password start disabled until the require-password box is checked.
    proxyRequirePasswordChanged(Qt::Unchecked);

    // Connected only after the items are in, so the index change from filling the empty box does
    // not reach the slot.
    connect(m_ui->mProxyMethodComboBox, &QComboBox::currentIndexChanged, this,
            &SettingsDialog::showHideControlsBasedOnCurrentProxyType);
    connect(m_ui->mProxyRequirePassword, &QCheckBox::stateChanged, this,
            &SettingsDialog::proxyRequirePasswordChanged);
    connect(m_ui->mOkBtn, &QPushButton::clicked, this, &SettingsDialog::onOkBtnClicked);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::setCurrentTab(int index)
{
    m_ui->mTabWidget->setCurrentIndex(index);
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    // Reloading on every show drops unsaved edits from the previous opening.
    loadSettings();
    QDialog::showEvent(event);
}

void SettingsDialog::closeEvent(QCloseEvent *event)
{
    // Closing the window only hides the dialog, so the object and its controls remain for a later
    // show.
    event->ignore();
    hide();
}

void SettingsDialog::loadSettings()
{
    m_ui->mHideMainWinCheckBox->setChecked(m_settings->hideMainWindowWhenStarted());
    m_ui->mAllowInvalidWorktreeCheckBox->setChecked(m_settings->allowInvalidWorktree());
    m_ui->mSyncExtraTempFileCheckBox->setChecked(m_settings->syncExtraTempFile());
    m_ui->mAllowRepoNotFoundCheckBox->setChecked(m_settings->allowRepoNotFoundOnServer());
    m_ui->mDisableVerifyHttpSyncCert->setChecked(m_settings->httpSyncCertVerifyDisabled());
    m_ui->mAutoStartCheckBox->setChecked(m_settings->autoStart());
    m_ui->mShellExtCheckBox->setChecked(m_settings->shellExtensionEnabled());
    m_ui->mHideDockIconCheckBox->setChecked(m_settings->hideDockIcon());
    m_ui->mNotifyCheckBox->setChecked(m_settings->notify());
    // This desktop has no dock icon to hide.
    m_ui->mHideDockIconCheckBox->hide();

    m_ui->mDownloadSpinBox->setValue(m_settings->maxDownloadRatio());
    m_ui->mUploadSpinBox->setValue(m_settings->maxUploadRatio());
    m_ui->mDeleteConfirmSpinBox->setValue(m_settings->deleteConfirmThreshold());

    const SettingsProxy proxy = m_settings->proxySettings();
    // The controls for the stored type are set first; setCurrentIndex calls the same slot again
    // only when the index actually changes.
    showHideControlsBasedOnCurrentProxyType(proxy.type);
    m_ui->mProxyMethodComboBox->setCurrentIndex(proxy.type);
    // Host and port are set after the type, so the stored address overwrites any remembered one
    // the type change filled in.
    m_ui->mProxyHost->setText(proxy.host);
    m_ui->mProxyPort->setValue(proxy.port);
    m_ui->mProxyUsername->setText(proxy.username);
    m_ui->mProxyPassword->setText(proxy.password);
    // Only ever checked here: a box the user unchecked and cancelled stays
    // as it was when the stored proxy has no user.
    if (!proxy.username.isEmpty())
        m_ui->mProxyRequirePassword->setChecked(true);

    m_ui->mLanguageComboBox->setCurrentIndex(shownPreferredLanguage());
}

int SettingsDialog::shownPreferredLanguage() const
{
    const int index = TranslationHelper::instance()->preferredLanguage();
    // An index past the list, e.g. preference 5 with 4 entries, shows entry 0, the system
    // language.
    return index < m_ui->mLanguageComboBox->count() ? index : 0;
}

void SettingsDialog::onOkBtnClicked()
{
    // A failed check leaves the dialog open with its warning shown and saves nothing.
    if (!validateProxyFields())
        return;
    updateSettings();
    accept();
}

bool SettingsDialog::validateProxyFields()
{
    const int type = m_ui->mProxyMethodComboBox->currentIndex();
    // None and System have no address, so they always pass.
    if (!hasProxyAddress(type))
        return true;

    const QString host = m_ui->mProxyHost->text().trimmed();
    const int port = m_ui->mProxyPort->value();
    if (host.isEmpty()) {
        showWarningBox(tr("The proxy host address can't be empty"), this);
        return false;
    }
    // A port of 0 counts as not set.
    if (port == 0) {
        showWarningBox(tr("The proxy port is incorrect"), this);
        return false;
    }
    if (m_ui->mProxyRequirePassword->isChecked()) {
        if (m_ui->mProxyUsername->text().trimmed().isEmpty()) {
            showWarningBox(tr("Proxy username can't be empty"), this);
            return false;
        }
        if (m_ui->mProxyPassword->text().trimmed().isEmpty()) {
            showWarningBox(tr("Proxy password can't be empty"), this);
            return false;
        }
    }

    // The address is remembered only after every check has passed, under keys such as
    // "http_proxy_host" and "socks_proxy_port". This happens before the settings are written and
    // whether or not the sync service later takes them.
    QSettings store;
    store.beginGroup(QLatin1String(kRememberedProxyGroup));
    store.setValue(proxyTypeWord(type) + QLatin1String("_proxy_host"), host);
    store.setValue(proxyTypeWord(type) + QLatin1String("_proxy_port"), port);
    store.endGroup();
    return true;
}

void SettingsDialog::updateSettings()
{
    m_settings->setNotify(m_ui->mNotifyCheckBox->isChecked());
    m_settings->setAutoStart(m_ui->mAutoStartCheckBox->isChecked());
    m_settings->setHideDockIcon(m_ui->mHideDockIconCheckBox->isChecked());
    m_settings->setSyncExtraTempFile(m_ui->mSyncExtraTempFileCheckBox->isChecked());
    m_settings->setMaxDownloadRatio(m_ui->mDownloadSpinBox->value());
    m_settings->setMaxUploadRatio(m_ui->mUploadSpinBox->value());
    m_settings->setHideMainWindowWhenStarted(m_ui->mHideMainWinCheckBox->isChecked());
    m_settings->setAllowInvalidWorktree(m_ui->mAllowInvalidWorktreeCheckBox->isChecked());
    m_settings->setHttpSyncCertVerifyDisabled(m_ui->mDisableVerifyHttpSyncCert->isChecked());
    m_settings->setAllowRepoNotFoundOnServer(m_ui->mAllowRepoNotFoundCheckBox->isChecked());
    m_settings->setDeleteConfirmThreshold(m_ui->mDeleteConfirmSpinBox->value());
    m_settings->setShellExtensionEnabled(m_ui->mShellExtCheckBox->isChecked());
    updateProxySettings();

    const int language = m_ui->mLanguageComboBox->currentIndex();
    // The comparison is with the shown, clamped index, so an out-of-range preference displayed as
    // System does not count as a change.
    if (language != shownPreferredLanguage()) {
        TranslationHelper::instance()->setPreferredLanguage(language);
        // The new preference is already stored whether or not the user agrees to restart.
        if (askYesOrNo(tr("You have changed languange. Restart to apply it?"), this, true))
            emit restartRequested();
    }
}

bool SettingsDialog::updateProxySettings()
{
    SettingsProxy proxy;
    // The index converts directly because each item was inserted at its type's value.
    proxy.type = SettingsProxy::ProxyType(m_ui->mProxyMethodComboBox->currentIndex());
    // For None and System the host, port and credentials stay as a fresh SettingsProxy holds them,
    // so leftover field text is not saved.
    if (hasProxyAddress(proxy.type)) {
        proxy.host = m_ui->mProxyHost->text().trimmed();
        proxy.port = m_ui->mProxyPort->value();
        if (m_ui->mProxyRequirePassword->isChecked()) {
            proxy.username = m_ui->mProxyUsername->text().trimmed();
            proxy.password = m_ui->mProxyPassword->text().trimmed();
        }
    }
    // An unchanged proxy is not sent to the manager, so no callback and no warning follow.
    if (proxy == m_settings->proxySettings())
        return false;
    // Only a refusal, taken false, gets a message; acceptance is silent.
    m_settings->setProxy(proxy, [this](bool taken) {
        if (taken)
            return;
        // The answer comes after OK; the box waits for the event loop
        // rather than opening inside the daemon's answer.
        QTimer::singleShot(0, this, [this] {
            showWarningBox(tr("The proxy settings could not be saved: the sync service did not "
                              "take them. The previous proxy settings are still in use."),
                           this);
        });
    });
    return true;
}

void SettingsDialog::proxyRequirePasswordChanged(int state)
{
    // Only a fully checked state enables the fields; a partial state counts as unchecked.
    const bool enabled = state == Qt::Checked;
    m_ui->mProxyUsername->setEnabled(enabled);
    m_ui->mProxyUsernameLabel->setEnabled(enabled);
    m_ui->mProxyPassword->setEnabled(enabled);
    m_ui->mProxyPasswordLabel->setEnabled(enabled);
}

void SettingsDialog::showHideControlsBasedOnCurrentProxyType(int index)
{
    // None and System hide the whole address block, the require-password box included.
    const bool visible = hasProxyAddress(index);
    const QList<QWidget *> controls
            = {m_ui->mProxyHost,          m_ui->mProxyHostLabel,       m_ui->mProxyPort,
               m_ui->mProxyPortLabel,     m_ui->mProxyRequirePassword, m_ui->mProxyUsername,
               m_ui->mProxyUsernameLabel, m_ui->mProxyPassword,        m_ui->mProxyPasswordLabel};
    for (QWidget *control : controls)
        control->setVisible(visible);
    // Hidden fields keep their text, so switching back shows what was there.
    if (!visible)
        return;

    // Offer the address last used with this type where the fields are
    // empty; what the user typed stays.
    QSettings store;
    store.beginGroup(QLatin1String(kRememberedProxyGroup));
    const QString hostKey = proxyTypeWord(index) + QLatin1String("_proxy_host");
    const QString portKey = proxyTypeWord(index) + QLatin1String("_proxy_port");
    // An empty host and a port of 0 count as not filled. For example, switching from HTTP with a
    // typed host to SOCKS keeps that host instead of loading SOCKS's remembered one.
    if (m_ui->mProxyHost->text().trimmed().isEmpty() && store.contains(hostKey))
        m_ui->mProxyHost->setText(store.value(hostKey).toString());
    if (m_ui->mProxyPort->value() == 0 && store.contains(portKey))
        m_ui->mProxyPort->setValue(store.value(portKey).toInt());
    store.endGroup();
}
