/*
 * Keeps per-account sync error ids in a private SQLite file. start opens the file once and creates
 * both tables. Each later read or write formats one statement with the current account's signature
 * and runs it through the SQLite helpers. The signature comes from a replaceable function that is
 * asked again on every call, so a switch of account changes which rows are seen without reopening
 * the file. Each operation first checks the handle, so calls made before a successful start give
 * their default answers.
 */
#include "sync-error-store.h"

#include "account-manager.h"
#include "accounts-db.h"
#include "application-context.h"
#include "paths.h"
#include "sqlite-helpers.h"

#include <QCoreApplication>

namespace {

// The exact statements of the file's tables; older files were made by them.
const char kCreateSyncErrorId[] = "CREATE TABLE IF NOT EXISTS SyncErrorID ("
                                  "     id integer NOT NULL,"
                                  "      accountsig VARCHAR(255) NOT NULL,"
                                  "      PRIMARY KEY (accountsig))";
// The primary keys make REPLACE overwrite rather than add rows: SyncErrorID holds one row per
// account, and RepoSyncError one per account and library.
const char kCreateRepoSyncError[] = "CREATE TABLE IF NOT EXISTS RepoSyncError ("
                                    "    accountsig text NOT NULL,"
                                    "    repoid text NOT NULL,"
                                    "    errid integer NOT NULL,"
                                    "    PRIMARY KEY (accountsig, repoid))";

// Reads column `column` of the first row into `*data` (an int) and stops.
template<int column>
bool readFirstInt(sqlite3_stmt *stmt, void *data)
{
    *static_cast<int *>(data) = sqlite3_column_int(stmt, column);
    // Each query here is keyed by its table's primary key, so at most one row can match and
    // stopping after the first loses nothing.
    return false;
}

} // namespace

// m_accounts is declared before m_signature, so it is already set when defaultSignatureSource
// copies it into the lambda.
SyncErrorStore::SyncErrorStore(AccountManager *accounts)
    : m_accounts(accounts), m_signature(defaultSignatureSource())
{ }

SyncErrorStore::~SyncErrorStore()
{
    // sqlite3_close accepts a null handle, so a store that never started needs no check here.
    sqlite3_close(m_db);
}

SyncErrorStore::SignatureSource SyncErrorStore::defaultSignatureSource() const
{
    AccountManager *accounts = m_accounts;
    // The lambda captures the account pointer rather than the store and asks for the current
    // account at each call, so an account switch shows up on the next statement.
    return [accounts] {
        return accounts ? accounts->currentAccount().getSignature() : QString();
    };
}

void SyncErrorStore::setSignatureSource(SignatureSource source)
{
    // Passing an empty function restores the account-store source.
    m_signature = source ? std::move(source) : defaultSignatureSource();
}

QString SyncErrorStore::currentSignature() const
{
    return m_signature();
}

bool SyncErrorStore::start()
{
    if (m_db)
        return true;
    const QString dataDir = applicationContext()->dataDir();
    const QString path = pathJoin(dataDir, QStringLiteral("sync_error.db"));
    QString error;
    // An empty data folder counts as a failure, without trying to open a path relative to the
    // working directory.
    sqlite3 *db = dataDir.isEmpty() ? nullptr : openPrivateDatabase(path, &error);
    if (!db) {
        qDebug("failed to open sync error id database %s: %s", path.toUtf8().constData(),
               error.isEmpty() ? "no error given" : error.toUtf8().constData());
        applicationContext()->exitWithError(QCoreApplication::translate(
                "SyncErrorStore", "failed to open sync error id database"));
        return false;
    }
    // The IF NOT EXISTS statements leave existing tables and rows as they are, so they run on
    // every start.
    sqliteExecSql(db, kCreateSyncErrorId);
    sqliteExecSql(db, kCreateRepoSyncError);
    // The handle is published only after the table statements ran.
    m_db = db;
    return true;
}

void SyncErrorStore::saveLatestErrorId(int errorId)
{
    if (!m_db)
        return;
    // REPLACE relies on the accountsig key: saving 12 and then 15 for the same account leaves one
    // row that holds 15.
    const QByteArray sql = sqliteFormat("REPLACE INTO SyncErrorID(id, accountsig) VALUES (%d, %Q)",
                                        errorId, currentSignature().toUtf8().constData());
    sqliteExecSql(m_db, sql.constData());
}

int SyncErrorStore::getLatestErrorId()
{
    if (!m_db)
        return 0;
    // SELECT * returns id as column 0, because the table statement declares it first;
    // readFirstInt<0> depends on that column order.
    const QByteArray sql = sqliteFormat("SELECT *  FROM SyncErrorID  WHERE accountsig = %Q",
                                        currentSignature().toUtf8().constData());
    int id = 0;
    // Anything but a positive result from the row loop answers 0, the same answer as an account
    // with no stored id.
    if (sqliteForeachSelectedRow(m_db, sql.constData(), readFirstInt<0>, &id) <= 0)
        return 0;
    return id;
}

void SyncErrorStore::saveRepoSyncError(const QString &repoId, int errorId)
{
    if (!m_db)
        return;
    const QByteArray sql = sqliteFormat(
            "REPLACE INTO RepoSyncError (accountsig, repoid, errid) VALUES (%Q, %Q, %d)",
            currentSignature().toUtf8().constData(), repoId.toUtf8().constData(), errorId);
    sqliteExecSql(m_db, sql.constData());
}

int SyncErrorStore::getRepoSyncError(const QString &repoId)
{
    if (!m_db)
        return -1;
    const QByteArray sql
            = sqliteFormat("SELECT * FROM RepoSyncError WHERE accountsig = %Q AND repoid = %Q",
                           currentSignature().toUtf8().constData(), repoId.toUtf8().constData());
    int errorId = -1;
    // errid is the third column (index 2) of RepoSyncError, after accountsig and repoid.
    if (sqliteForeachSelectedRow(m_db, sql.constData(), readFirstInt<2>, &errorId) <= 0)
        return -1;
    return errorId;
}

void SyncErrorStore::removeRepoSyncError(const QString &repoId)
{
    if (!m_db)
        return;
    const QByteArray sql
            = sqliteFormat("DELETE FROM RepoSyncError WHERE accountsig = %Q AND repoid = %Q",
                           currentSignature().toUtf8().constData(), repoId.toUtf8().constData());
    // Removing a library that has no row changes nothing.
    sqliteExecSql(m_db, sql.constData());
}

void SyncErrorStore::removeAllRepoSyncErrors()
{
    if (!m_db)
        return;
    const QByteArray sql = sqliteFormat("DELETE FROM RepoSyncError WHERE accountsig = %Q",
                                        currentSignature().toUtf8().constData());
    // While no account is signed in, this removes the rows stored under the empty signature.
    sqliteExecSql(m_db, sql.constData());
}
