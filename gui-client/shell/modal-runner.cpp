/*
 * Runs a dialog through the installed test runner when one is set, otherwise through exec().
 */
#include "modal-runner.h"

#include <QDialog>

namespace {
ModalRunner g_runner;
} // namespace

int runModal(QDialog *dialog)
{
    if (g_runner)
        return g_runner(dialog);
    return dialog->exec();
}

void setModalRunner(ModalRunner runner)
{
    g_runner = std::move(runner);
}
