/*
 * The one place where the client runs a dialog modally: message boxes, the
 * text prompt and the first-run dialog call runModal(dialog) instead of
 * dialog->exec().
 *
 * It exists so that tests can answer dialogs without a modal loop: a test
 * installs a runner that receives the fully built dialog (buttons, texts,
 * default button and parent all set), looks at it and ends it the way a
 * user would: a click on a button, or showing it and pressing a key.
 *
 *     setModalRunner([](QDialog *dialog) {
 *         auto *box = qobject_cast<QMessageBox *>(dialog);
 *         box->defaultButton()->click();   // the user pressed Enter
 *         return dialog->result();
 *     });
 *     ...
 *     setModalRunner(nullptr);             // exec() again
 *
 * A runner must end the dialog before it returns (accept, reject, done or a
 * click that does so); what it returns is the result of runModal. GUI
 * thread only.
 */
#ifndef TV_CLIENT_MODAL_RUNNER_H
#define TV_CLIENT_MODAL_RUNNER_H

#include <functional>

class QDialog;

using ModalRunner = std::function<int(QDialog *dialog)>;

// Runs `dialog` modally: dialog->exec(), or the installed runner. The
// dialog's result code.
int runModal(QDialog *dialog);

// Installs `runner` for every later runModal; an empty one restores exec().
void setModalRunner(ModalRunner runner);

#endif
