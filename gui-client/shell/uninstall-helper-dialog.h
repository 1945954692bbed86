/*
 * UninstallHelperDialog: the question of the uninstall clean-up, "Do you
 * want to remove the Tindervale account information?", and the removal of
 * the client's folders when the user says "Yes".
 *
 *     UninstallHelperDialog dialog;
 *     runModal(&dialog);    // Accepted: removed (as far as allowed); Rejected: "No"
 *
 * "No" (also Escape or the title bar's close before "Yes") ends the dialog
 * at once. "Yes" disables both buttons, shows "Removing account
 * information..." and runs removeClientFolders (user-data-removal.h) on a
 * RemoveLumivarDataThread; the dialog ends when the thread has finished and
 * cannot be closed meanwhile.
 *
 * The dialog runs before the application controller has loaded the style
 * sheets, so it applies "qt.css", "qt-custom.css" and "qt-win.css" itself:
 * each from the program's folder, else from the resources. It shows
 * centred on the first screen. GUI thread only.
 */
#ifndef TV_CLIENT_UNINSTALL_HELPER_DIALOG_H
#define TV_CLIENT_UNINSTALL_HELPER_DIALOG_H

#include <QDialog>
#include <QString>
#include <QThread>

#include <memory>

namespace Ui {
class UninstallHelperDialog;
}

// Removes the client's folders (removeClientFolders) off the GUI thread.
class RemoveLumivarDataThread : public QThread
{
    Q_OBJECT

public:
    explicit RemoveLumivarDataThread(QObject *parent = nullptr) : QThread(parent) { }

protected:
    void run() override;
};

class UninstallHelperDialog : public QDialog
{
    Q_OBJECT

public:
    explicit UninstallHelperDialog(QWidget *parent = nullptr);
    // Waits for a removal still running.
    ~UninstallHelperDialog() override;

    // Appends the style sheet `path` to the sheets this dialog loaded and
    // applies them all to the application; false when the file is missing
    // or unreadable.
    bool loadStyleSheetFile(const QString &path);

    // True from "Yes" until the removal has finished.
    bool isRemoving() const { return m_thread != nullptr && !m_thread->isFinished(); }

public slots:
    // Ignored while the removal runs: the dialog ends when it is done.
    void reject() override;

private slots:
    void onYesClicked();
    void onRemovalFinished();

private:
    void loadStyleSheets();

    std::unique_ptr<Ui::UninstallHelperDialog> m_ui;
    QString m_styleSheet;
    RemoveLumivarDataThread *m_thread = nullptr;
};

#endif
