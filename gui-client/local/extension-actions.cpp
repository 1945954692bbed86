#include "extension-actions.h"

#include "registered-interface.h"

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
    qWarning("%s", qUtf8Printable(text));
}

namespace {
RegisteredInterface<ExtensionActions> g_extensionActions;
} // namespace

ExtensionActions *extensionActions()
{
    return g_extensionActions.get();
}

void setExtensionActions(ExtensionActions *actions)
{
    g_extensionActions.set(actions);
}
