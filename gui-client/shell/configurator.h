/*
 * Configurator: the client's three folders, decided before anything else
 * touches the disk.
 *
 *   configuration folder  logs, the crash dumps, "tindervale.ini" (which
 *                         remembers the data folder) and the device-id
 *                         fallback; defaultConfigDir() when the object is
 *                         made ($TOVIK_CONF_DIR, else ~/tovik);
 *   data folder           the databases and the daemon's store; passed to
 *                         the daemon with "-d";
 *   worktree folder       the absolute path of the data folder's parent,
 *                         the default place of synced libraries ("-w").
 *
 * The application controller owns one and calls prepareFolders early in its
 * start:
 *
 *     Configurator configurator;
 *     if (!configurator.prepareFolders())
 *         return;                     // a fatal error was reported
 *     daemon.start(configurator.configDir(), ...);
 *
 * "tindervale.ini" holds just the data folder's absolute path (UTF-8, no
 * line end), replaced whole on each write; an empty file counts as absent.
 * With $LUMIVAR_DATA_DIR set and the file present, the variable names the
 * data folder and the file is not read.
 *
 * A first run (no configuration folder, no "tindervale.ini", or a data
 * folder that no longer exists) takes the data folder from the
 * preconfiguration ("PreconfigureDirectory": the data folder is
 * "Tindervale/.tindervale-data" inside it) or asks the user
 * (InitLumivarDialog, which makes "Tindervale/tindervale-data" inside the
 * folder chosen). isFirstRun() then tells the controller to show the main
 * window and the sign-in.
 *
 * Errors: a folder or "tindervale.ini" that cannot be made, read or written
 * is a fatal start-up error (applicationContext()->exitWithError, which
 * shows one box and ends the client with status 1) and prepareFolders
 * returns false. A cancelled first-run dialog, or a preconfigured folder
 * that cannot be made (after a warning box), ends the process at once with
 * status 1 (quitAtOnce).
 *
 * GUI thread only; the folders do not change once prepared.
 */
#ifndef TV_CLIENT_CONFIGURATOR_H
#define TV_CLIENT_CONFIGURATOR_H

#include <QObject>
#include <QString>

class Configurator : public QObject
{
    Q_OBJECT

public:
    Configurator();

    // Decides the three folders (above). True when they are decided; false
    // after a fatal error was reported.
    bool prepareFolders();

    QString configDir() const { return m_configDir; }
    QString dataDir() const { return m_dataDir; }
    QString worktreeDir() const { return m_worktreeDir; }
    // True when this start created the configuration folder or chose the
    // data folder.
    bool isFirstRun() const { return m_firstRun; }

    // Registers the client's URL scheme (tindervale://...) for the running
    // program: the registry's "Software\Classes\tindervale" values and the
    // desktop's handler entry. Done at every start once the daemon is up;
    // failures are logged only.
    static void registerUrlScheme();

public slots:
    // Adopts `path` as the data folder: writes it into "tindervale.ini" and
    // takes the data and worktree folders from it. A file that cannot be
    // written is a fatal error and adopts nothing.
    void onLumivarDirSet(const QString &path);

protected:
    // Ends the process at once with `status`; tests override it to record
    // the status and return.
    virtual void quitAtOnce(int status);

private:
    enum class ReadResult { Read, Absent, Failed };

    QString dataFolderFile() const;
    ReadResult readDataFolderFile(QString *dataDir);
    bool createConfigFolder();
    bool setUpDataFolder();
    void adoptFolders(const QString &dataDir);

    QString m_configDir;
    QString m_dataDir;
    QString m_worktreeDir;
    bool m_firstRun = false;
    bool m_adopted = false;
};

#endif
