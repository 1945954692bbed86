/*
 * Builds each box on the stack, fills it through shared setup helpers, runs it with runModal and
 * mostly reads the answer from the button that was clicked rather than from the run's result.
 * askYesOrNoWithDetails is the exception: it uses standard buttons and compares the result. Two
 * file-level globals, set by the registration functions at the end, supply the fallback parent and
 * the action of "Settings". boxParent falls back to the weakly held main window, so a deleted
 * window yields a box without a parent.
 */
#include "message-boxes.h"

#include "brand.h"
#include "modal-runner.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QWidget>

#include <utility>

namespace {

// QPointer turns null when the registered window is deleted, so boxParent and showMainWindow see
// "no window" rather than a destroyed widget.
QPointer<QWidget> g_mainWindow;
// Empty until setAdvancedSettingsOpener runs; askYesNoOrSettings checks it before calling.
std::function<void()> g_openAdvancedSettings;

// Box texts belong to the application controller's translation context.
QString boxText(const char *text)
{
    return QCoreApplication::translate("LumivarApplet", text);
}

QWidget *boxParent(QWidget *parent)
{
    return parent ? parent : g_mainWindow.data();
}

// What the main window's showWindow does: normal, shown, raised, active.
void showMainWindow()
{
    QWidget *window = g_mainWindow.data();
    // No window registered yet, or it was deleted: nothing to bring forward.
    if (!window)
        return;
    // showNormal first restores a minimized or maximized window; raise and activateWindow then put
    // it in front, so the box appears over it.
    window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

void prepareBox(QMessageBox *box, QMessageBox::Icon icon, const QString &message,
                Qt::TextFormat format)
{
    box->setWindowTitle(getBrand());
    box->setTextFormat(format);
    box->setText(message);
    box->setIcon(icon);
    box->setFocusPolicy(Qt::ClickFocus);
}

// A question of "Yes" and one other button: true only for a click on "Yes".
bool askYesOr(const QString &message, QWidget *parent, bool yesIsDefault, const QString &otherText,
              QMessageBox::ButtonRole otherRole, Qt::TextFormat format)
{
    QMessageBox box(boxParent(parent));
    prepareBox(&box, QMessageBox::Question, message, format);
    QPushButton *yes = box.addButton(boxText("Yes"), QMessageBox::YesRole);
    QPushButton *other = box.addButton(otherText, otherRole);
    // Any ending other than a click on yes, including Escape or the title bar, leaves
    // clickedButton different from yes, which is read as the negative answer.
    box.setDefaultButton(yesIsDefault ? yes : other);
    runModal(&box);
    return box.clickedButton() == yes;
}

} // namespace

void showInformationBox(const QString &message, QWidget *parent, Qt::TextFormat format)
{
    QMessageBox box(boxParent(parent));
    prepareBox(&box, QMessageBox::Information, message, format);
    box.addButton(boxText("OK"), QMessageBox::YesRole);
    // Shown before runModal, unlike showWarningBox, so the main window is already up behind the
    // box.
    if (!parent)
        showMainWindow();
    runModal(&box);
    qDebug("%s", message.toUtf8().constData());
}

void showWarningBox(const QString &message, QWidget *parent, Qt::TextFormat format)
{
    QMessageBox box(boxParent(parent));
    prepareBox(&box, QMessageBox::Warning, message, format);
    box.addButton(boxText("OK"), QMessageBox::YesRole);
    runModal(&box);
    // After the box has closed, the reverse of showInformationBox's order.
    if (!parent)
        showMainWindow();
    qWarning("%s", message.toUtf8().constData());
}

bool askYesOrNo(const QString &message, QWidget *parent, bool yesIsDefault, Qt::TextFormat format)
{
    return askYesOr(message, parent, yesIsDefault, boxText("No"), QMessageBox::NoRole, format);
}

bool askYesOrNoWithDetails(const QString &message, const QString &details, QWidget *parent,
                           bool yesIsDefault, Qt::TextFormat format)
{
    // Standard buttons here, so runModal's result can be compared with QMessageBox::Yes; the
    // fixed-size hint keeps the frame from being resized on Windows.
    QMessageBox box(QMessageBox::Question, getBrand(), QString(),
                    QMessageBox::Yes | QMessageBox::No, boxParent(parent),
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setTextFormat(format);
    box.setText(message);
    box.setFocusPolicy(Qt::ClickFocus);
    box.setDetailedText(details);
    // Retexted so these standard buttons carry the same translated texts as the other boxes.
    box.button(QMessageBox::Yes)->setText(boxText("Yes"));
    box.button(QMessageBox::No)->setText(boxText("No"));
    // Long details would otherwise leave the box as narrow as its buttons.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) {
        // The spacer sits in a new last row spanning every column, so its 400 pixels set the box's
        // minimum width.
        grid->addItem(new QSpacerItem(400, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.setDefaultButton(yesIsDefault ? QMessageBox::Yes : QMessageBox::No);
    return runModal(&box) == QMessageBox::Yes;
}

QMessageBox::StandardButton askYesNoOrCancel(const QString &message, QWidget *parent,
                                             QMessageBox::StandardButton defaultButton,
                                             Qt::TextFormat format)
{
    QMessageBox box(boxParent(parent));
    prepareBox(&box, QMessageBox::Question, message, format);
    QPushButton *yes = box.addButton(boxText("Yes"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(boxText("No"), QMessageBox::NoRole);
    QPushButton *cancel = box.addButton(boxText("Cancel"), QMessageBox::RejectRole);
    // Any other defaultButton sets no default, leaving the choice to QMessageBox.
    switch (defaultButton) {
    case QMessageBox::Yes:
        box.setDefaultButton(yes);
        break;
    case QMessageBox::No:
        box.setDefaultButton(no);
        break;
    case QMessageBox::Cancel:
        box.setDefaultButton(cancel);
        break;
    default:
        break;
    }
    runModal(&box);
    if (box.clickedButton() == yes)
        return QMessageBox::Yes;
    if (box.clickedButton() == no)
        return QMessageBox::No;
    // Covers the cancel button and any close without a click on yes or no.
    return QMessageBox::Cancel;
}

bool askYesOrCancel(const QString &message, QWidget *parent, bool yesIsDefault,
                    Qt::TextFormat format)
{
    return askYesOr(message, parent, yesIsDefault, boxText("Cancel"), QMessageBox::RejectRole,
                    format);
}

bool askYesNoOrSettings(const QString &message, const QString &informativeText)
{
    // Parented to the main window only (no parent if none is registered), never to a caller's
    // widget.
    QMessageBox box(g_mainWindow.data());
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setInformativeText(informativeText);
    // The details name files: shown as written too.
    if (auto *details = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        details->setTextFormat(Qt::PlainText);
    box.setIcon(QMessageBox::Question);
    box.setFocusPolicy(Qt::ClickFocus);
    // The question has to be answered: the title bar offers no close button.
    box.setWindowFlags((box.windowFlags() & ~Qt::WindowCloseButtonHint) | Qt::CustomizeWindowHint);
    QPushButton *yes = box.addButton(boxText("Yes"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(boxText("No"), QMessageBox::NoRole);
    QPushButton *settings = box.addButton(boxText("Settings"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    runModal(&box);
    if (box.clickedButton() == yes)
        return true;
    // With no opener registered, "Settings" just answers false.
    if (box.clickedButton() == settings && g_openAdvancedSettings)
        g_openAdvancedSettings();
    return false;
}

QString promptText(QWidget *parent, const QString &title, const QString &label,
                   QLineEdit::EchoMode echoMode, const QString &text, bool *ok,
                   Qt::WindowFlags flags, Qt::InputMethodHints hints)
{
    // A throwaway dialog supplies QInputDialog's default flags, minus the context-help hint, for
    // the dialog actually shown.
    if (!flags) {
        QInputDialog plain;
        flags = plain.windowFlags() & ~Qt::WindowContextHelpButtonHint;
    }
    QInputDialog dialog(boxParent(parent), flags);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    // Labels name things ("Rename %1 to"): markup in a name stays text.
    for (QLabel *shown : dialog.findChildren<QLabel *>())
        shown->setTextFormat(Qt::PlainText);
    dialog.setTextValue(text);
    dialog.setTextEchoMode(echoMode);
    dialog.setInputMethodHints(hints);
    // Both ok and the result follow acceptance: a cancelled dialog returns an empty string even
    // when `text` was prefilled.
    const bool accepted = runModal(&dialog) == QDialog::Accepted;
    if (ok)
        *ok = accepted;
    return accepted ? dialog.textValue() : QString();
}

QWidget *setMessageBoxMainWindow(QWidget *mainWindow)
{
    // The previous window is returned so a scoped registration can put it back; a previous window
    // that was deleted comes back as null.
    QWidget *previous = g_mainWindow.data();
    g_mainWindow = mainWindow;
    return previous;
}

std::function<void()> setAdvancedSettingsOpener(std::function<void()> open)
{
    // The swap installs the new opener and leaves the old one in `open`, which is returned.
    std::swap(open, g_openAdvancedSettings);
    return open;
}
