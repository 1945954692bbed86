/*
 * The client's message boxes and its one text prompt.
 *
 * Every part of the client shows a message or asks a question through these
 * functions (the application controller offers them as its own methods), so
 * that every box has the same title (the brand), the same button texts
 * ("OK", "Yes", "No", "Cancel", "Settings", translated in the context
 * "LumivarApplet") and the same parent rule: the parent the caller passes,
 * else the main window once it exists, else none.
 *
 *     if (askYesOrNo(tr("Really unsync \"%1\"?").arg(name), this))
 *         ...
 *     switch (askYesNoOrCancel(text, nullptr, QMessageBox::Cancel)) { ... }
 *
 * A message is plain text and shown exactly as written, so that a name
 * from the server or the disk in it (a file, library or account name,
 * which may hold markup) never renders. A caller that formats its message
 * says so with Qt::RichText and escapes every name in it
 * (QString::toHtmlEscaped). The prompt's label is always plain text.
 *
 * Each box is a QMessageBox built, run and destroyed within the call, with
 * click focus; it runs through runModal (modal-runner.h), so tests answer it
 * without a modal loop. While it runs, its own event loop keeps timers, RPC
 * replies and pipe requests going. The questions decide by the button that
 * was clicked: closing a box any other way is the negative answer.
 *
 * The application controller tells the boxes about its main window and its
 * settings dialog once they exist (setMessageBoxMainWindow,
 * setAdvancedSettingsOpener, each held by a scoped registration,
 * scoped-registration.h). GUI thread only: other threads hand over to
 * it first.
 */
#ifndef TV_CLIENT_MESSAGE_BOXES_H
#define TV_CLIENT_MESSAGE_BOXES_H

#include <QInputMethod>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// An information box (one "OK"). Without a parent, the main window is shown
// (normal, raised, active) before the box runs. Logged at debug level.
void showInformationBox(const QString &message, QWidget *parent = nullptr,
                        Qt::TextFormat format = Qt::PlainText);

// A warning box (one "OK"). Without a parent, the main window is shown once
// the box has closed. Logged as a warning.
void showWarningBox(const QString &message, QWidget *parent = nullptr,
                    Qt::TextFormat format = Qt::PlainText);

// "Yes" and "No", the default as `yesIsDefault` says. True only for a click
// on "Yes".
bool askYesOrNo(const QString &message, QWidget *parent = nullptr, bool yesIsDefault = true,
                Qt::TextFormat format = Qt::PlainText);

// "Yes" and "No" with `details` behind the box's details button; the box is
// kept at least 400 pixels wide. True only when it ends with "Yes".
bool askYesOrNoWithDetails(const QString &message, const QString &details,
                           QWidget *parent = nullptr, bool yesIsDefault = true,
                           Qt::TextFormat format = Qt::PlainText);

// "Yes", "No" and "Cancel", the default the button of kind `defaultButton`
// (QMessageBox::Yes, No or Cancel). QMessageBox::Yes or QMessageBox::No for
// those buttons, QMessageBox::Cancel for anything else (also a closed box).
QMessageBox::StandardButton askYesNoOrCancel(const QString &message, QWidget *parent = nullptr,
                                             QMessageBox::StandardButton defaultButton
                                             = QMessageBox::Yes,
                                             Qt::TextFormat format = Qt::PlainText);

// "Yes" and "Cancel". True only for a click on "Yes".
bool askYesOrCancel(const QString &message, QWidget *parent = nullptr, bool yesIsDefault = true,
                    Qt::TextFormat format = Qt::PlainText);

// A question over the main window without a title of its own and without a
// close button: "Yes", "No" (the default) and "Settings". True only for
// "Yes"; "Settings" opens the settings dialog on its "Advanced" tab and
// answers false.
bool askYesNoOrSettings(const QString &message, const QString &informativeText);

// A one-line text input (a QInputDialog set up as QInputDialog::getText
// sets it up). Empty `flags` mean an input dialog's own flags without the
// context-help button. The entered text, or an empty one when the dialog
// was not accepted; `ok`, when given, says whether it was.
QString promptText(QWidget *parent, const QString &title, const QString &label,
                   QLineEdit::EchoMode echoMode = QLineEdit::Normal,
                   const QString &text = QString(), bool *ok = nullptr,
                   Qt::WindowFlags flags = Qt::WindowFlags(),
                   Qt::InputMethodHints hints = Qt::ImhNone);

// The main window, parent of boxes shown without one; null while there is
// none. Held weakly: a deleted window counts as none. Returns the window it
// replaces (for a ScopedRegistration).
QWidget *setMessageBoxMainWindow(QWidget *mainWindow);

// What "Settings" of askYesNoOrSettings does: switch the settings dialog to
// its "Advanced" tab and show, raise and activate it. Nothing until set.
// Returns the opener it replaces (for a ScopedRegistration).
std::function<void()> setAdvancedSettingsOpener(std::function<void()> open);

#endif
