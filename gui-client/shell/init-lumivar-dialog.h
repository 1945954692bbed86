/*
 * InitLumivarDialog: the first-run dialog that asks where the client keeps
 * its data.
 *
 * The user picks a parent folder (a default is proposed: a second local
 * disk with more room than any other, else the home folder); "Next" creates
 * "Tindervale/tindervale-data" inside it, emits lumivarDirSet with that
 * folder's full path and accepts. "Cancel" and closing the window ask
 * whether to quit; Escape rejects at once.
 *
 *     InitLumivarDialog dialog;
 *     connect(&dialog, &InitLumivarDialog::lumivarDirSet,
 *             &configurator, &Configurator::onLumivarDirSet);
 *     if (runModal(&dialog) != QDialog::Accepted)
 *         ... // the user gave up
 *
 * Input errors are shown in warning boxes over the dialog, which stays
 * open. GUI thread.
 */
#ifndef TV_CLIENT_INIT_LUMIVAR_DIALOG_H
#define TV_CLIENT_INIT_LUMIVAR_DIALOG_H

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

namespace Ui {
class InitLumivarDialog;
}

class InitLumivarDialog : public QDialog
{
    Q_OBJECT

public:
    explicit InitLumivarDialog(QWidget *parent = nullptr);
    ~InitLumivarDialog() override;

    // The proposed parent folder: the fixed drive with the most room unless
    // it holds the system or the home folder, in which case the home folder;
    // empty when no drive qualifies.
    static QString defaultFolder();

signals:
    // Emitted once, just before the dialog accepts, with the full path of
    // the data folder it created.
    void lumivarDirSet(const QString &path);

private slots:
    void chooseDir();
    void onOkClicked();
    void onCancelClicked();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<Ui::InitLumivarDialog> m_ui;
};

// The free space of one fixed drive; `known` is false when it could not be
// read.
struct DriveSpace
{
    QString root;
    bool known = false;
    quint64 freeBytes = 0;
};

// The root of the drive with strictly the most free space (the first one
// listed on a tie, never one with none free); empty when none qualifies.
QString pickDriveWithMostFreeSpace(const QList<DriveSpace> &drives);

// pickDriveWithMostFreeSpace over the machine's fixed drives; a drive whose
// free space cannot be read is skipped with a debug line.
QString driveWithMostFreeSpace();

// The folder of the system's own programs.
QString systemDirectory();

// True when both paths lie on the same drive.
bool isOnSameDrive(const QString &a, const QString &b);

#endif
