/*
 * Decides the configuration, data and worktree folders. prepareFolders creates the configuration
 * folder or sets up a data folder whenever the record file, its first line or the folder it names
 * is missing. A data folder comes from the preconfigured directory or from InitLumivarDialog, and
 * both routes end in onLumivarDirSet, which writes the record and adopts the folders. m_adopted
 * tells the caller whether that write succeeded. Fatal errors go through
 * applicationContext()->exitWithError, and a refusal ends the process through quitAtOnce.
 */
#include "configurator.h"

#include "application-context.h"
#include "brand.h"
#include "desktop-integration.h"
#include "init-lumivar-dialog.h"
#include "message-boxes.h"
#include "modal-runner.h"
#include "paths.h"
#include "preconfiguration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdlib>

namespace {

const char kDataFolderFile[] = "tindervale.ini";
// Inside a preconfigured folder: the brand's folder holding the data folder,
// whose name starts with a dot to stay out of the user's way.
const char kPreconfiguredDataPattern[] = "%1/.%2";
const char kDataFolderName[] = "tindervale-data";

// The absolute path of the folder holding `dataDir`.
QString parentFolder(const QString &dataDir)
{
    // cleanPath drops a trailing slash first, so "/home/u/Tindervale/tindervale-data/" gives
    // "/home/u/Tindervale" and not the data folder itself.
    return QFileInfo(QDir::cleanPath(dataDir)).absolutePath();
}

} // namespace

Configurator::Configurator() : m_configDir(defaultConfigDir()) { }

QString Configurator::dataFolderFile() const
{
    return QDir(m_configDir).filePath(QLatin1String(kDataFolderFile));
}

bool Configurator::prepareFolders()
{
    // Without the folder or the record, no data folder was chosen yet, so this is handled as a
    // first run.
    if (!QDir(m_configDir).exists() || !QFileInfo::exists(dataFolderFile()))
        return createConfigFolder();

    QString dataDir;
    switch (readDataFolderFile(&dataDir)) {
    case ReadResult::Failed:
        return false;
    case ReadResult::Absent:
        return setUpDataFolder();
    case ReadResult::Read:
        break;
    }
    // A recorded folder that was since removed is chosen anew, as on a first run.
    if (!QDir(dataDir).exists())
        return setUpDataFolder();
    adoptFolders(dataDir);
    return true;
}

Configurator::ReadResult Configurator::readDataFolderFile(QString *dataDir)
{
    // The command line's "--data-dir" arrives here.
    if (!qEnvironmentVariableIsEmpty("LUMIVAR_DATA_DIR")) {
        *dataDir = qEnvironmentVariable("LUMIVAR_DATA_DIR");
        return ReadResult::Read;
    }
    QFile file(dataFolderFile());
    if (!file.exists())
        return ReadResult::Absent;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        applicationContext()->exitWithError(tr("failed to read %1").arg(file.fileName()));
        return ReadResult::Failed;
    }
    // Only the first line counts, and a trailing "\n" or "\r\n" is stripped, so a record edited by
    // hand with a line end still names the folder.
    QString firstLine = QString::fromUtf8(file.readLine());
    while (firstLine.endsWith(QLatin1Char('\n')) || firstLine.endsWith(QLatin1Char('\r')))
        firstLine.chop(1);
    if (firstLine.isEmpty())
        return ReadResult::Absent;
    *dataDir = firstLine;
    return ReadResult::Read;
}

bool Configurator::createConfigFolder()
{
    // mkpath also succeeds when the folder already exists, which is the case when only the record
    // was missing.
    if (!QDir().mkpath(m_configDir)) {
        applicationContext()->exitWithError(tr("Error when creating tovik configuration"));
        return false;
    }
    m_firstRun = true;
    return setUpDataFolder();
}

bool Configurator::setUpDataFolder()
{
    const QString preconfigured = expandVars(
            expandUser(readPreconfiguredValue(QStringLiteral("PreconfigureDirectory")).toString()));

    if (preconfigured.isEmpty()) {
        InitLumivarDialog dialog;
        connect(&dialog, &InitLumivarDialog::lumivarDirSet, this, &Configurator::onLumivarDirSet);
        // Cleared first so that after the dialog it is true only if onLumivarDirSet ran and wrote
        // the record.
        m_adopted = false;
        if (runModal(&dialog) != QDialog::Accepted) {
            // quitAtOnce normally does not return; the false covers an override that does.
            quitAtOnce(1);
            return false;
        }
        // The dialog's folder could not be recorded: already reported.
        if (!m_adopted)
            return false;
        m_firstRun = true;
        return true;
    }

    // Example: a brand of "Tindervale" gives "Tindervale/.tindervale-data", created inside the
    // preconfigured folder.
    const QString relative = QString::fromLatin1(kPreconfiguredDataPattern)
                                     .arg(getBrand(), QLatin1String(kDataFolderName));
    QDir folder(preconfigured);
    if (!QDir().mkpath(preconfigured) || !folder.mkpath(relative)) {
        qWarning("[Configurator] unable to create preconfigure directory \"%s\"",
                 preconfigured.toUtf8().constData());
        qWarning("[Configurator] exiting from an unrecovable error.");
        showWarningBox(tr("Unable to create preconfigure directory \"%1\"").arg(preconfigured));
        quitAtOnce(1);
        return false;
    }
    m_firstRun = true;
    m_adopted = false;
    // The result is m_adopted, which stays false when the record could not be written.
    onLumivarDirSet(folder.absoluteFilePath(relative));
    return m_adopted;
}

void Configurator::onLumivarDirSet(const QString &path)
{
    // Stored absolute and cleaned, so a chosen path such as "/a/b/../d" is recorded as "/a/d".
    const QString dataDir = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Replaced whole: a crash while writing leaves the old folder named.
    QSaveFile file(dataFolderFile());
    // commit replaces the record only when open and write both succeeded; the path is written
    // without a line end.
    if (!file.open(QIODevice::WriteOnly) || file.write(dataDir.toUtf8()) < 0 || !file.commit()) {
        applicationContext()->exitWithError(tr("failed to write %1").arg(dataFolderFile()));
        return;
    }
    adoptFolders(dataDir);
    m_adopted = true;
}

void Configurator::adoptFolders(const QString &dataDir)
{
    m_dataDir = dataDir;
    // Example: the data folder "/home/u/Tindervale/tindervale-data" gives the worktree
    // "/home/u/Tindervale".
    m_worktreeDir = parentFolder(dataDir);
}

void Configurator::registerUrlScheme()
{
    registerUrlSchemeHandler();
}

void Configurator::quitAtOnce(int status)
{
    // std::exit ends the process without returning to the event loop and without unwinding the
    // stack.
    std::exit(status);
}
