/*
 * Provides the default SignInHost. Its boxes go through runBox, its prompt through QInputDialog,
 * and its two settings through the helpers below, which use the application's QSettings store
 * under the "Settings" group. g_host holds the registered host, and signInHost() and
 * setSignInHost() just pass through to it.
 */
#include "sign-in-host.h"

#include "brand.h"
#include "registered-interface.h"

#include <QHostInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QSettings>

namespace {

const char kSettingsGroup[] = "Settings";
const char kComputerNameKey[] = "computerName";
const char kLastShibUrlKey[] = "lastShiburl";

// The client's plain box: the brand as title, one "OK" button.
void runBox(QMessageBox::Icon icon, const QString &text, QWidget *parent)
{
    QMessageBox box(parent);
    box.setIcon(icon);
    box.setWindowTitle(getBrand());
    box.setText(text);
    // The box's one button; its label goes through tr like the rest of the client's text.
    box.addButton(QObject::tr("OK"), QMessageBox::YesRole);
    box.setFocusPolicy(Qt::ClickFocus);
    box.exec();
}

QVariant readSetting(const char *key, const QVariant &defaultValue)
{
    // A default-constructed QSettings opens the application's own store, so each read and write
    // opens it afresh and shares no object.
    QSettings settings;
    settings.beginGroup(kSettingsGroup);
    return settings.value(key, defaultValue);
}

void writeSetting(const char *key, const QVariant &value)
{
    QSettings settings;
    settings.beginGroup(kSettingsGroup);
    settings.setValue(key, value);
}

RegisteredInterface<SignInHost> g_host;

} // namespace

void SignInHost::showWarningBox(const QString &text, QWidget *parent)
{
    runBox(QMessageBox::Warning, text, parent);
    // exec() blocks, so the warning is logged only after the user has closed the box.
    qWarning("%s", qUtf8Printable(text));
}

void SignInHost::showInformationBox(const QString &text, QWidget *parent)
{
    runBox(QMessageBox::Information, text, parent);
}

QString SignInHost::promptText(QWidget *parent, const QString &title, const QString &label,
                               const QString &text, bool *ok)
{
    // Only the title and close hints are set, so the dialog shows no context-help button.
    const Qt::WindowFlags flags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    return QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, ok, flags);
}

QString SignInHost::computerName()
{
    // The host name is only a fallback; nothing is stored until setComputerName is called.
    return readSetting(kComputerNameKey, QHostInfo::localHostName()).toString();
}

void SignInHost::setComputerName(const QString &name)
{
    writeSetting(kComputerNameKey, name);
}

QString SignInHost::lastShibUrl()
{
    // Returns an empty string when no address has ever been stored.
    return readSetting(kLastShibUrlKey, QString()).toString();
}

void SignInHost::setLastShibUrl(const QString &address)
{
    writeSetting(kLastShibUrlKey, address);
}

SignInHost *signInHost()
{
    return g_host.get();
}

void setSignInHost(SignInHost *host)
{
    g_host.set(host);
}
