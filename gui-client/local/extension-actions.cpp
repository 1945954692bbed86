/*
 * Default ExtensionActions: every dialog method does nothing, and both message boxes only log
 * their text as a warning, so a handler given the base class runs without any GUI.
 */
#include "extension-actions.h"

void ExtensionActions::showSharedLinkDialog(const QString &, const QString &, const QString &) { }

void ExtensionActions::showInternalLinkDialog(const QString &, const QString &) { }

void ExtensionActions::showUploadLinkDialog(const QString &) { }

void ExtensionActions::showPrivateShareDialog(const Account &, const QString &, const QString &,
                                              const QString &, bool)
{ }

void ExtensionActions::showWarningBox(const QString &text)
{
    qWarning("%s", qUtf8Printable(text));
}

void ExtensionActions::showInformationBox(const QString &text)
{
    // Information texts are logged at warning level too.
    qWarning("%s", qUtf8Printable(text));
}
