/*
 * Answers dialogs from an environment variable. answerFromEnvironment installs a modal runner that
 * logs each dialog's question, finds the button whose label matches the answer, clicks it, and
 * waits until the dialog has finished.
 */
#include "scripted-answer.h"

#include "modal-runner.h"

#include <QAbstractButton>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QStringList>

#include <cstdio>

namespace {

QString questionText(QDialog *dialog)
{
    // Other dialogs give the non-empty texts of all their labels, joined by spaces.
    if (auto *box = qobject_cast<QMessageBox *>(dialog))
        return box->text();
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            texts << label->text();
    }
    return texts.join(QLatin1Char(' '));
}

int answer(QDialog *dialog, const QString &buttonText)
{
    fprintf(stderr, "question: %s\n", qUtf8Printable(questionText(dialog)));
    QAbstractButton *chosen = nullptr;
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        // Mnemonic markers are dropped, so "&Yes" matches the answer "Yes"; the first match in
        // child order wins.
        if (button->text().remove(QLatin1Char('&')) == buttonText) {
            chosen = button;
            break;
        }
    }
    if (!chosen) {
        fprintf(stderr, "no button %s\n", qUtf8Printable(buttonText));
        dialog->reject();
        return dialog->result();
    }
    // A question that works after the click (a removal on a thread of its
    // own) ends later: the runner waits for it like exec() would.
    QEventLoop loop;
    QObject::connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    // The dialog is shown before the click so it is visible as under exec(). A click that ends it
    // at once hides it and skips the loop.
    dialog->show();
    chosen->click();
    if (dialog->isVisible())
        loop.exec();
    return dialog->result();
}

} // namespace

bool answerFromEnvironment()
{
    const QString buttonText = qEnvironmentVariable("TINDERVALE_TEST_ANSWER");
    if (buttonText.isEmpty())
        return false;
    setModalRunner([buttonText](QDialog *dialog) { return answer(dialog, buttonText); });
    return true;
}
