/*
 * Builds the pieces the link dialogs share out of plain Qt widgets. Each helper creates its widget
 * under the given parent, sets it up and returns it, so the caller decides where it goes and the
 * Qt parent owns its lifetime.
 */
#include "link-dialog-parts.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QVBoxLayout>

QVBoxLayout *setUpLinkDialog(QDialog *dialog, const QString &title, bool stayOnTop)
{
    dialog->setWindowTitle(title);
    dialog->setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    // Only the help-button hint is cleared; every other flag the dialog already had is kept.
    Qt::WindowFlags flags = dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint;
    if (stayOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    dialog->setWindowFlags(flags);
    // Passing the dialog as parent installs this layout as the dialog's top-level layout.
    auto *layout = new QVBoxLayout(dialog);
    layout->setSpacing(5);
    layout->setContentsMargins(9, 9, 9, 9);
    return layout;
}

QLineEdit *makeLinkEdit(const QString &link, const QString &accessibleName, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setText(link);
    edit->selectAll();
    edit->setReadOnly(true);
    // Drops the selection and shows the start of a long link.
    edit->setCursorPosition(0);
    edit->setAccessibleName(accessibleName);
    return edit;
}

QWidget *makeFiller(QWidget *parent)
{
    auto *filler = new QWidget(parent);
    filler->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    return filler;
}

void copyToClipboard(const QString &text)
{
    // Writes to the main clipboard mode only, not to the X11 selection.
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}
