/*
 * Runs the first-run dialog that picks the parent of the client's data folder. defaultFolder and
 * the drive helpers choose the proposed folder. onOkClicked validates the chosen path and creates
 * "<brand>/tindervale-data" under it. It emits lumivarDirSet and accepts only when that folder
 * exists. Cancel and window close both need a yes from askYesOrNo.
 */
#include "init-lumivar-dialog.h"
#include "ui_init-lumivar-dialog.h"

#include "brand.h"
#include "desktop-helpers.h"
#include "message-boxes.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QPixmap>

#include <platform/drives.h>

#include <cerrno>
#include <cstring>

namespace {
const char kDefaultDataFolderName[] = "tindervale-data";
} // namespace

InitLumivarDialog::InitLumivarDialog(QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::InitLumivarDialog>())
{
    m_ui->setupUi(this);
    setWindowTitle(tr("%1 Initialization").arg(getBrand()));
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    // Removes the title bar's help button.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    m_ui->mTitle->setText(tr("Choose %1 folder").arg(getBrand()));
    m_ui->mCentralText->setText(tr("Please choose a folder. We will create a %1 subfolder in it. "
                                   "When you download a library, it will be saved there by "
                                   "default.")
                                        .arg(getBrand()));
    m_ui->mLogo->setPixmap(QPixmap(QStringLiteral(":/images/lumivar-32.png")));
    m_ui->mDirectory->setText(defaultFolder());

    connect(m_ui->mChooseDirBtn, &QPushButton::clicked, this, &InitLumivarDialog::chooseDir);
    connect(m_ui->mOkBtn, &QPushButton::clicked, this, &InitLumivarDialog::onOkClicked);
    connect(m_ui->mCancelBtn, &QPushButton::clicked, this, &InitLumivarDialog::onCancelClicked);

    // Centres the dialog on screen 0 only when its geometry is known; otherwise the window system
    // places it.
    const QRect screen = getScreenGeometry(0);
    if (!screen.isEmpty())
        move(screen.center() - rect().center());
}

InitLumivarDialog::~InitLumivarDialog() = default;

QString InitLumivarDialog::defaultFolder()
{
    const QString candidate = driveWithMostFreeSpace();
    const QString home = QDir::home().absolutePath();
    // Example: most free space on D:, system and home on C: gives D:; if the candidate shares a
    // drive with either, the home folder wins.
    if (isOnSameDrive(candidate, systemDirectory()) || isOnSameDrive(candidate, home))
        return home;
    return candidate;
}

void InitLumivarDialog::chooseDir()
{
    // The picker opens at the proposed default, not at the folder typed in the field.
    const QString dir = QFileDialog::getExistingDirectory(
            this, tr("Please choose a directory"), defaultFolder(),
            QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // Cancelling the picker returns an empty path, which keeps the previous text.
    if (!dir.isEmpty())
        m_ui->mDirectory->setText(dir);
}

void InitLumivarDialog::onOkClicked()
{
    const QString chosen = m_ui->mDirectory->text();
    if (chosen.isEmpty()) {
        showWarningBox(tr("Please choose a directory"), this);
        return;
    }
    QDir dir(chosen);
    if (!dir.exists()) {
        showWarningBox(tr("The folder %1 does not exist").arg(chosen), this);
        return;
    }
    // Relative to the chosen folder; mkpath creates both levels and also succeeds when they
    // already exist.
    const QString relative = QStringLiteral("%1/%2").arg(getBrand(), kDefaultDataFolderName);
    // A folder the user cannot write to would leave the client without a
    // data folder: say so here, where another folder can still be chosen.
    if (!dir.mkpath(relative)) {
        showWarningBox(tr("Unable to create the folder %1").arg(dir.filePath(relative)), this);
        return;
    }
    // Emitted before accept so receivers have the path before the modal run returns.
    emit lumivarDirSet(dir.filePath(relative));
    accept();
}

void InitLumivarDialog::onCancelClicked()
{
    if (askYesOrNo(tr("Initialization is not finished. Really quit?"), this, false))
        reject();
}

void InitLumivarDialog::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the dialog open; only a yes lets QDialog close it.
    if (!askYesOrNo(tr("Initialization is not finished. Really quit?"), this, false)) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

QString pickDriveWithMostFreeSpace(const QList<DriveSpace> &drives)
{
    QString best;
    quint64 bestFree = 0;
    for (const DriveSpace &drive : drives) {
        // Strictly greater and a start of 0 keep the first drive on a tie and never pick one with
        // 0 free; e.g. C: 10, D: 50, E: 50 gives D:.
        if (drive.known && drive.freeBytes > bestFree) {
            best = drive.root;
            bestFree = drive.freeBytes;
        }
    }
    return best;
}

QString driveWithMostFreeSpace()
{
    QList<DriveSpace> drives;
    for (const std::string &root : platform::fixed_drive_roots()) {
        DriveSpace drive;
        drive.root = QString::fromStdString(root);
        uint64_t free = 0;
        // A result of 0 means the free space was read; otherwise the drive stays unknown and is
        // passed over by the pick.
        drive.known = platform::drive_free_bytes(root, &free) == 0;
        drive.freeBytes = free;
        if (!drive.known)
            qDebug("failed to read the free space of %s: %s", root.c_str(), strerror(errno));
        drives.append(drive);
    }
    return pickDriveWithMostFreeSpace(drives);
}

QString systemDirectory()
{
    return QString::fromStdString(platform::system_directory());
}

bool isOnSameDrive(const QString &a, const QString &b)
{
    // An empty path, such as no drive found, is never on the same drive, so the platform is not
    // asked.
    if (a.isEmpty() || b.isEmpty())
        return false;
    return platform::same_drive(a.toStdString(), b.toStdString());
}
