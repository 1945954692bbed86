/*
 * Keeps the account list in SQLite: an Accounts table keyed by URL and username, and a ServerInfo
 * table of key/value rows per account that cascades when an account row is deleted or rekeyed.
 * openPrivateDatabase narrows the folder and file to the owner and opens a small-footprint
 * connection. prepareAccountsTables must then run on that connection: it turns foreign keys on,
 * creates the tables and adds later columns. loadAccounts reads each row together with its
 * key/value rows. The row writers build each statement with %Q-quoted texts and pass on the
 * helper's result, -1 when no database is open.
 */
#include "accounts-db.h"

#include "paths.h"
#include "sqlite-helpers.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a statement waits for a lock held by another connection.
const int kBusyTimeoutMs = 2000;

// SQLite does not enforce the VARCHAR lengths; the primary key makes a second row for the same URL
// and username fail to insert.
const char kCreateAccounts[]
        = "CREATE TABLE IF NOT EXISTS Accounts (url VARCHAR(24), username VARCHAR(15), "
          "token VARCHAR(40), lastVisited INTEGER, PRIMARY KEY(url, username))";

// The cascades act only while foreign_keys is on for the connection: then deleting an account row
// removes its key/value rows, and changing its URL or username moves them along.
const char kCreateServerInfo[]
        = "CREATE TABLE IF NOT EXISTS ServerInfo (key TEXT NOT NULL, value TEXT, "
          "url VARCHAR(24), username VARCHAR(15), PRIMARY KEY(url, username, key), "
          "FOREIGN KEY(url, username) REFERENCES Accounts(url, username) "
          "ON DELETE CASCADE ON UPDATE CASCADE )";

// Columns added after the first release, in the order they are added.
struct AddedColumn
{
    const char *name;
    const char *type;
};
// prepareAccountsTables adds each missing column with ALTER TABLE; rows made before AutomaticLogin
// existed read 1 through its default.
const AddedColumn kAddedColumns[] = {
        {"isShibboleth", "INTEGER"},
        {"AutomaticLogin", "INTEGER default 1"},
        {"t2fa_token", "TEXT"},
};

// The encoded form is stored and read back with QUrl::fromEncoded, so the key texts stay
// byte-equal between writes and loads.
QByteArray urlText(const Account &account)
{
    return account.serverUrl.toEncoded();
}

const char *flag(bool value)
{
    // Passed as quoted text; the INTEGER affinity of the columns stores '1' and '0' as numbers,
    // which sqlite3_column_int reads back.
    return value ? "1" : "0";
}

int exec(sqlite3 *db, const QByteArray &sql)
{
    // Every row writer goes through here, so with no database open each write is only logged and
    // returns -1.
    if (!db) {
        qWarning("accounts database is not open; statement skipped");
        return -1;
    }
    return sqliteExecSql(db, sql.constData());
}

int writeServerInfoRow(sqlite3 *db, const Account &account, const char *key, const QString &value)
{
    // REPLACE swaps out the row with the same URL, username and key, so each key keeps one value
    // per account.
    return exec(db,
                sqliteFormat("REPLACE INTO ServerInfo(url, username, key, value) "
                             "VALUES (%Q, %Q, %Q, %Q)",
                             urlText(account).constData(), account.username.toUtf8().constData(),
                             key, value.toUtf8().constData()));
}

QString columnText(sqlite3_stmt *stmt, int column)
{
    // sqlite3_column_text gives NULL for a NULL column, which reads as an empty QString.
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)));
}

bool findColumn(sqlite3_stmt *stmt, void *data)
{
    auto *wanted = static_cast<std::pair<const char *, bool> *>(data);
    const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
    if (name && std::strcmp(name, wanted->first) == 0) {
        wanted->second = true;
        return false;
    }
    return true;
}

bool hasColumn(sqlite3 *db, const char *name)
{
    std::pair<const char *, bool> wanted(name, false);
    sqliteForeachSelectedRow(db, "PRAGMA table_info(Accounts);", findColumn, &wanted);
    return wanted.second;
}

bool applyServerInfoRow(sqlite3_stmt *stmt, void *data)
{
    auto *account = static_cast<Account *>(data);
    const QString key = columnText(stmt, 0);
    const QString value = columnText(stmt, 1);
    ServerInfo &server = account->serverInfo;
    AccountInfo &info = account->accountInfo;
    // Server and account information share the table and are told apart only by key; a key not
    // listed here is skipped.
    if (key == "version")
        server.parseVersionString(value);
    else if (key == "encrypted_library_version")
        server.parseEncryptedLibraryVersion(value);
    else if (key == "features")
        server.parseFeatureStrings(value.split(QLatin1Char(',')));
    else if (key == "custom-logo")
        server.customLogo = value;
    else if (key == "custom-brand")
        server.customBrand = value;
    else if (key == "storage.total")
        info.totalStorage = value.toLongLong();
    else if (key == "storage.used")
        info.usedStorage = value.toLongLong();
    else if (key == "name")
        info.name = value;
    else if (key == "email")
        info.email = value;
    else if (key == "contact_email")
        info.contactEmail = value;
    // Always true, so every row of the account is read.
    return true;
}

struct Loading
{
    sqlite3 *db;
    std::vector<Account> accounts;
};

bool loadAccountRow(sqlite3_stmt *stmt, void *data)
{
    auto *loading = static_cast<Loading *>(data);
    const QByteArray url(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    const QByteArray username(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1)));
    // A NULL token or device token reads as empty text.
    Account account(QUrl::fromEncoded(url), QString::fromUtf8(username), columnText(stmt, 2),
                    sqlite3_column_int64(stmt, 3), sqlite3_column_int(stmt, 4) != 0,
                    sqlite3_column_int(stmt, 5) != 0, columnText(stmt, 6));
    // The rows are keyed by the texts exactly as stored.
    const QByteArray sql
            = sqliteFormat("SELECT key, value FROM ServerInfo WHERE url = %Q AND username = %Q",
                           url.constData(), username.constData());
    sqliteForeachSelectedRow(loading->db, sql.constData(), applyServerInfoRow, &account);
    // Pushed after its key/value rows are applied; an account without such rows keeps the
    // defaults, such as encryption version 2.
    loading->accounts.push_back(account);
    return true;
}

// Takes group and other access off `path` when it has any and belongs to us.
void makeOwnerOnly(const QByteArray &path, mode_t ownerBits)
{
    struct stat st;
    // Leaves the mode alone when stat fails, when another user owns the path, or when no group or
    // other bit is set.
    if (stat(path.constData(), &st) != 0 || st.st_uid != geteuid() || !(st.st_mode & 077))
        return;
    // Masking keeps only the owner bits: a folder at 0755 becomes 0700 and a file at 0644 becomes
    // 0600, an owner execute bit on the file being dropped too.
    if (chmod(path.constData(), st.st_mode & ownerBits) != 0)
        qWarning("unable to make %s owner-only: %s", path.constData(), std::strerror(errno));
}

} // namespace

QString accountsDbPath(const QString &dataDir)
{
    return pathJoin(dataDir, "accounts.db");
}

sqlite3 *openPrivateDatabase(const QString &path, QString *error)
{
    const QByteArray file = QFile::encodeName(path);
    // Bits 0700 on the folder keep other users from entering it, whatever the file's own bits are.
    makeOwnerOnly(QFile::encodeName(QFileInfo(path).absolutePath()), 0700);
    // Created owner-only, so that the tokens are never readable by others,
    // not even for a moment.
    const int fd = open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // A failed open is left for sqlite3_open to report.
    if (fd >= 0)
        close(fd);
    // O_CREAT leaves an existing file's bits as they were, so the file is narrowed afterwards.
    makeOwnerOnly(file, 0600);

    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        // sqlite3_open can hand back a handle even when it fails; its message is read before the
        // handle is closed, and closing a null handle does nothing.
        const char *message = db ? sqlite3_errmsg(db) : nullptr;
        if (error)
            *error = QString::fromUtf8(message ? message : "no error given");
        sqlite3_close(db);
        return nullptr;
    }
    // The client's databases are small and seldom written. SQLite's own
    // defaults suit large ones: a lookaside pool of about 120 KiB per
    // connection, laid out at the first use, and a page cache of up to
    // 2 MiB. Six connections would keep most of a MiB for nothing.
    sqlite3_db_config(db, SQLITE_DBCONFIG_LOOKASIDE, nullptr, 0, 0);
    // Several connections of this process share the file, and other
    // programs may read it: a statement that meets their lock waits for it a
    // little instead of failing at once.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // A negative size counts KiB, holding the cache to 128 KiB; a failure here is ignored.
    sqlite3_exec(db, "PRAGMA cache_size=-128", nullptr, nullptr, nullptr);
    return db;
}

AccountsDbSetup prepareAccountsTables(sqlite3 *db)
{
    // Foreign keys are set per connection, and the ServerInfo cascades need them on every
    // connection that deletes or rekeys accounts.
    if (sqliteExecSql(db, "PRAGMA foreign_keys=ON;") < 0) {
        qCritical("sqlite version is too low to support foreign key feature");
        return AccountsDbSetup::NoForeignKeys;
    }
    if (sqliteExecSql(db, kCreateAccounts) < 0) {
        qCritical("failed to create accounts table");
        return AccountsDbSetup::NoAccountsTable;
    }
    // Columns are checked one by one, so an older database gets only what it lacks; a failed ALTER
    // is logged and setup goes on.
    for (const AddedColumn &column : kAddedColumns) {
        if (hasColumn(db, column.name))
            continue;
        // For example "ALTER TABLE Accounts ADD COLUMN AutomaticLogin INTEGER default 1".
        const QByteArray sql
                = QByteArray("ALTER TABLE Accounts ADD COLUMN ") + column.name + ' ' + column.type;
        if (sqliteExecSql(db, sql.constData()) < 0)
            qCritical("unable to create column %s", column.name);
    }
    if (sqliteExecSql(db, kCreateServerInfo) < 0) {
        qCritical("failed to create server_info table");
        return AccountsDbSetup::NoServerInfoTable;
    }
    return AccountsDbSetup::Ready;
}

std::vector<Account> loadAccounts(sqlite3 *db)
{
    Loading loading{db, {}};
    // With no database, the list is empty and no query runs.
    if (!db)
        return loading.accounts;
    sqliteForeachSelectedRow(db,
                             "SELECT url, username, token, lastVisited, isShibboleth, "
                             "AutomaticLogin, t2fa_token FROM Accounts ORDER BY lastVisited DESC",
                             loadAccountRow, &loading);
    // Signed-in accounts first, so that the current account after a start
    // is one that can sign in by itself whenever there is one.
    std::stable_sort(loading.accounts.begin(), loading.accounts.end(),
                     [](const Account &a, const Account &b) {
                         if (a.isValid() != b.isValid())
                             return a.isValid();
                         // Signed-out accounts compare equal to each other and keep the SELECT
                         // order. Rows B (signed out, 500), A (signed in, 300) and C (signed in,
                         // 100) come back as B, A, C and sort to A, C, B.
                         return a.isValid() && a.lastVisited > b.lastVisited;
                     });
    return loading.accounts;
}

int insertAccountRow(sqlite3 *db, const Account &account, qint64 now)
{
    // lastVisited goes in as decimal text; the insert fails when the URL and username already have
    // a row.
    return exec(db, sqliteFormat(
                            "INSERT INTO Accounts(url, username, token, lastVisited, "
                            "isShibboleth, AutomaticLogin, t2fa_token) "
                            "VALUES (%Q, %Q, %Q, %Q, %Q, %Q, %Q) ",
                            urlText(account).constData(), account.username.toUtf8().constData(),
                            account.token.toUtf8().constData(), QByteArray::number(now).constData(),
                            flag(account.isShibboleth), flag(account.isAutomaticLogin),
                            account.t2faToken.toUtf8().constData()));
}

int updateAccountRow(sqlite3 *db, const Account &account, qint64 now)
{
    // Keyed by the account's own URL and username; when no row matches, nothing is written.
    return exec(db,
                sqliteFormat("UPDATE Accounts SET token = %Q, lastVisited = %Q, "
                             "isShibboleth = %Q, AutomaticLogin = %Q, t2fa_token = %Q "
                             "WHERE url = %Q AND username = %Q",
                             account.token.toUtf8().constData(),
                             QByteArray::number(now).constData(), flag(account.isShibboleth),
                             flag(account.isAutomaticLogin), account.t2faToken.toUtf8().constData(),
                             urlText(account).constData(), account.username.toUtf8().constData()));
}

int deleteAccountRow(sqlite3 *db, const Account &account)
{
    // With foreign keys on, the account's ServerInfo rows go with this row.
    return exec(db,
                sqliteFormat("DELETE FROM Accounts WHERE url = %Q AND username = %Q",
                             urlText(account).constData(), account.username.toUtf8().constData()));
}

int replaceAccountRow(sqlite3 *db, const Account &oldAccount, const Account &newAccount, qint64 now)
{
    // t2fa_token is not in the SET list, so the row keeps its device token. With foreign keys on,
    // the new URL and username are carried into the account's ServerInfo rows. The update fails
    // when another row already holds the new key.
    return exec(db, sqliteFormat("UPDATE Accounts SET url = %Q, username = %Q, token = %Q, "
                                 "lastVisited = %Q, isShibboleth = %Q, AutomaticLogin = %Q "
                                 "WHERE url = %Q AND username = %Q",
                                 urlText(newAccount).constData(),
                                 newAccount.username.toUtf8().constData(),
                                 newAccount.token.toUtf8().constData(),
                                 QByteArray::number(now).constData(), flag(newAccount.isShibboleth),
                                 flag(newAccount.isAutomaticLogin), urlText(oldAccount).constData(),
                                 oldAccount.username.toUtf8().constData()));
}

int clearAccountTokenRow(sqlite3 *db, const Account &account)
{
    // NULL rather than empty text; loadAccountRow reads it back as an empty token, so the account
    // loads signed out and sorts after the signed-in ones.
    return exec(db,
                sqliteFormat("UPDATE Accounts SET token = NULL WHERE url = %Q AND username = %Q",
                             urlText(account).constData(), account.username.toUtf8().constData()));
}

int writeServerInfoRows(sqlite3 *db, const Account &account, const ServerInfo &info)
{
    int rc = 0;
    // The features text leaves out clientSSOViaLocalBrowser, so a reload never restores it.
    rc |= writeServerInfoRow(db, account, "version", info.getVersionString());
    rc |= writeServerInfoRow(db, account, "encrypted_library_version",
                             QString::number(info.encryptedLibraryVersion));
    rc |= writeServerInfoRow(db, account, "features", info.getFeatureStrings().join(','));
    rc |= writeServerInfoRow(db, account, "custom-logo", info.customLogo);
    rc |= writeServerInfoRow(db, account, "custom-brand", info.customBrand);
    // All five writes are tried; any negative result sets the sign bit of rc, so one failure
    // yields -1.
    return rc < 0 ? -1 : 0;
}

int writeAccountInfoRows(sqlite3 *db, const Account &account, const AccountInfo &info)
{
    int rc = 0;
    // Numbers are stored as decimal text and read back with toLongLong.
    rc |= writeServerInfoRow(db, account, "storage.total", QString::number(info.totalStorage));
    rc |= writeServerInfoRow(db, account, "storage.used", QString::number(info.usedStorage));
    rc |= writeServerInfoRow(db, account, "name", info.name);
    rc |= writeServerInfoRow(db, account, "email", info.email);
    rc |= writeServerInfoRow(db, account, "contact_email", info.contactEmail);
    return rc < 0 ? -1 : 0;
}
