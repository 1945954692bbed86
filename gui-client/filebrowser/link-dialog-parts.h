/*
 * What the link dialogs share: the dialog's frame (title bar without the
 * help button, the window icon, the layout's spacing and margins), the
 * read-only link field that shows the start of its link, blank fillers
 * that push a button row to the right, and the clipboard.
 */
#ifndef TV_CLIENT_LINK_DIALOG_PARTS_H
#define TV_CLIENT_LINK_DIALOG_PARTS_H

#include <QString>

class QDialog;
class QLineEdit;
class QVBoxLayout;
class QWidget;

// Sets up `dialog` as a top-level link dialog, on top of other windows
// when `stayOnTop`; its main layout.
QVBoxLayout *setUpLinkDialog(QDialog *dialog, const QString &title, bool stayOnTop);

// A read-only field showing `link` from its start, named `accessibleName`.
QLineEdit *makeLinkEdit(const QString &link, const QString &accessibleName, QWidget *parent);

// A blank widget that takes the free space of a button row.
QWidget *makeFiller(QWidget *parent);

// Puts `text` on the system clipboard.
void copyToClipboard(const QString &text);

#endif
