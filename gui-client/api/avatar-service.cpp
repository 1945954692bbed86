/*
 * Serves avatar pictures by e-mail at once from memory or disk and refreshes them from the current
 * account's server in the background. getAvatarByEmail reads m_cache and the avatar file, and may
 * put the e-mail in m_queue. Each timer tick counts back-offs down and, when no request is in
 * flight, sends one for the next queued e-mail. Success fills m_cache, writes the PNG file and the
 * Avatar row with the server's modification time, and emits avatarUpdated; failure queues the
 * e-mail again with back-off. An account change empties the queue, the memory cache and the
 * request in flight.
 */
#include "avatar-service.h"

#include "account-manager.h"
#include "accounts-db.h"
#include "application-context.h"
#include "image-requests.h"
#include "paths.h"
#include "request-lifetime.h"
#include "sqlite-helpers.h"
#include "text-helpers.h"

#include <QFileInfo>

namespace {

// The size, in pixels, every avatar is asked for; part of the file name.
const int kAvatarSize = 256;

// Rows are keyed by the avatar file's path. The foreign key on Accounts(url, username) takes
// effect only because openDatabase turns foreign_keys on for this connection.
const char kCreateAvatarTable[]
        = "CREATE TABLE IF NOT EXISTS Avatar (filename TEXT PRIMARY KEY, timestamp BIGINT, "
          "url VARCHAR(24), username VARCHAR(15), FOREIGN KEY(url, username) REFERENCES "
          "Accounts(url, username) ON DELETE CASCADE ON UPDATE CASCADE )";

// The largest avatar kept in memory: the views draw them 40 pixels wide,
// at most three times that on a high-density screen. A server picture
// (256 pixels) kept whole would take four times the memory.
const int kMemorySize = 128;

// Example: a 256x256 picture is kept as 128x128 and a 300x150 one as 128x64; one within 128 on
// both sides is returned unchanged.
QImage keptInMemory(const QImage &image)
{
    if (image.width() <= kMemorySize && image.height() <= kMemorySize)
        return image;
    return image.scaled(kMemorySize, kMemorySize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage builtInAvatar()
{
    return QImage(QStringLiteral(":/images/account.png"));
}

// Row callback for sqliteForeachSelectedRow: writes column 0 of the row into the qint64 that
// `data` points to. With no matching row it is never called, and the caller's value stays as it
// was.
bool readTimestamp(sqlite3_stmt *stmt, void *data)
{
    *static_cast<qint64 *>(data) = sqlite3_column_int64(stmt, 0);
    return true;
}

} // namespace

AvatarService::AvatarService(AccountManager *accounts, QObject *parent)
    : QObject(parent),
      m_accounts(accounts),
      m_queue(std::make_unique<PendingAvatarRequestQueue>()),
      m_timer(new QTimer(this))
{
    // The timer is only started by start(), so nothing is fetched before then.
    connect(m_timer, &QTimer::timeout, this, &AvatarService::checkPendingRequests);
    if (m_accounts)
        connect(m_accounts, &AccountManager::accountsChanged, this,
                &AvatarService::onAccountChanged);
}

AvatarService::~AvatarService()
{
    // The database may still be null here (never opened, or closed after a failed setup);
    // sqlite3_close accepts null and does nothing.
    sqlite3_close(m_db);
}

void AvatarService::start()
{
    const QString dataDir = applicationContext()->dataDir();
    if (dataDir.isEmpty() || !mkpath(pathJoin(dataDir, "avatars"))) {
        qWarning("Failed to create avatars folder");
        applicationContext()->exitWithError(tr("Failed to create avatars folder"));
    }
    m_avatarsDir = pathJoin(dataDir, "avatars");
    openDatabase();
    // Uses m_tickInterval, so a setTickInterval call made before start takes effect here.
    m_timer->start(m_tickInterval);
}

void AvatarService::openDatabase()
{
    const QString path = accountsDbPath(applicationContext()->dataDir());
    QString error = QStringLiteral("no error given");
    m_db = openPrivateDatabase(path, &error);
    if (!m_db) {
        qWarning("failed to avatar autoupdate database %s: %s", qUtf8Printable(path),
                 qUtf8Printable(error));
        return;
    }
    // When either step fails, the connection is closed and m_db stays null, so the rest of the
    // service stores no modification times and asks only for avatars without a file.
    if (sqliteExecSql(m_db, "PRAGMA foreign_keys=ON;") < 0) {
        qWarning("sqlite version is too low to support foreign key feature");
        qWarning("feature avatar autoupdate is disabled");
    } else if (sqliteExecSql(m_db, kCreateAvatarTable) < 0) {
        qWarning("failed to create avatar table");
    } else {
        return;
    }
    sqlite3_close(m_db);
    m_db = nullptr;
}

void AvatarService::setClock(PendingAvatarRequestQueue::Clock clock)
{
    m_queue->setClock(std::move(clock));
}

void AvatarService::setTickInterval(int milliseconds)
{
    m_tickInterval = milliseconds;
    // Before start the new period is only stored for start() to use.
    if (m_timer->isActive())
        m_timer->start(milliseconds);
}

QString AvatarService::fetchingEmail() const
{
    // m_request is a QPointer, so it also reads empty once the request object has been deleted.
    return m_request ? m_request->email() : QString();
}

QImage AvatarService::getAvatarByEmail(const QString &email)
{
    const QImage image = loadAvatarFromCache(email);
    // With the database open every ask may refresh the avatar; the queue's
    // rate limit keeps that to one request per e-mail every few minutes.
    if ((m_db || image.isNull()) && fetchingEmail() != email)
        m_queue->enqueue(email);
    return image.isNull() ? builtInAvatar() : image;
}

QImage AvatarService::loadAvatarFromCache(const QString &email)
{
    // A null image stored earlier also counts as a hit, so a file that failed to load is not read
    // again until the cache is cleared.
    const auto cached = m_cache.constFind(email);
    if (cached != m_cache.constEnd())
        return *cached;
    // avatarFileExists also deletes the stored modification time of a file that is gone.
    if (!avatarFileExists(email))
        return QImage();
    // A file that does not load is remembered as null: the built-in
    // picture is shown and the avatar fetched again.
    const QImage image = keptInMemory(QImage(avatarPathForEmail(email)));
    m_cache.insert(email, image);
    return image;
}

bool AvatarService::avatarFileExists(const QString &email)
{
    const QString path = avatarPathForEmail(email);
    const bool exists = QFileInfo::exists(path);
    // A stored modification time without its file would make the server
    // answer "unchanged" and the avatar would never come back.
    if (!exists && m_db)
        sqliteExecSql(m_db, sqliteFormat("DELETE FROM Avatar WHERE filename = %Q",
                                         path.toUtf8().constData())
                                    .constData());
    return exists;
}

QString AvatarService::getAvatarFilePath(const Account &account, const QString &email) const
{
    const QString name = md5Hex(account.serverUrl.host(QUrl::FullyDecoded) + email + "/"
                                + QString::number(kAvatarSize));
    return pathJoin(m_avatarsDir, name);
}

QString AvatarService::avatarPathForEmail(const QString &email) const
{
    // Without an account store, a default-constructed Account names the file.
    return getAvatarFilePath(m_accounts ? m_accounts->currentAccount() : Account(), email);
}

void AvatarService::checkPendingRequests()
{
    // The queue ticks before the in-flight check, so back-offs keep counting down while a request
    // runs.
    m_queue->tick();
    if (m_request)
        return;
    const QString email = m_queue->dequeue();
    if (!email.isEmpty())
        fetchAvatar(email);
}

void AvatarService::fetchAvatar(const QString &email)
{
    // Only one request at a time: another e-mail goes back into the queue, while the same e-mail
    // is dropped because its request is already running.
    if (m_request) {
        if (m_request->email() != email)
            m_queue->enqueue(email);
        return;
    }
    // Without a current account the e-mail is dropped, not queued again.
    if (!m_accounts || !m_accounts->hasAccount())
        return;
    const Account account = m_accounts->currentAccount();

    // -1 is what the request gets when no modification time is stored (no database or no row).
    qint64 mtime = -1;
    if (m_db) {
        const QByteArray sql = sqliteFormat("SELECT timestamp FROM Avatar WHERE filename = %Q",
                                            getAvatarFilePath(account, email).toUtf8().constData());
        sqliteForeachSelectedRow(m_db, sql.constData(), readTimestamp, &mtime);
    }

    m_request = keepWhileRunning(new GetAvatarRequest(account, email, mtime, kAvatarSize), this);
    connect(m_request, &GetAvatarRequest::success, this, &AvatarService::onGetAvatarSuccess);
    connect(m_request, &LumivarApiRequest::failed, this, &AvatarService::onGetAvatarFailed);
    m_request->send();
}

void AvatarService::finishRequest()
{
    // deleteLater rather than delete, because this runs inside slots connected to the request's
    // own signals.
    m_request->deleteLater();
    m_request = nullptr;
}

void AvatarService::onGetAvatarSuccess(const QImage &img)
{
    // A request dropped by an account change may still report before it is
    // deleted: only the one in flight counts.
    if (!m_request || sender() != m_request)
        return;
    const QString email = m_request->email();
    // A null image ends the request and clears the back-off without touching the cache, the file
    // or the row.
    if (img.isNull()) {
        finishRequest();
        m_queue->clearBackoff(email);
        return;
    }

    m_cache.insert(email, keptInMemory(img));
    const Account account = m_request->account();
    const QString path = getAvatarFilePath(account, email);
    // A failed save is only logged; the memory cache and the database row are still updated.
    if (!img.save(path, "PNG"))
        qWarning("Unable to save new avatar file %s", qUtf8Printable(path));
    if (m_db) {
        // REPLACE keyed by the filename primary key keeps one row per avatar file; %Q quotes each
        // value.
        const QByteArray sql = sqliteFormat(
                "REPLACE INTO Avatar(filename, timestamp, url, username) VALUES (%Q, %Q, %Q, %Q)",
                path.toUtf8().constData(), QByteArray::number(m_request->mtime()).constData(),
                account.serverUrl.toEncoded().constData(), account.username.toUtf8().constData());
        sqliteExecSql(m_db, sql.constData());
    }
    emit avatarUpdated(email, img);

    // The receivers may have changed the accounts, which drops the request.
    if (m_request)
        finishRequest();
    m_queue->clearBackoff(email);
}

void AvatarService::onGetAvatarFailed(const ApiError &)
{
    if (!m_request || sender() != m_request)
        return;
    const QString email = m_request->email();
    finishRequest();
    // The failed e-mail is queued again with a longer back-off.
    m_queue->enqueueAndBackoff(email);
}

void AvatarService::onAccountChanged()
{
    // Files and database rows stay; only memory state is dropped.
    m_queue->clear();
    if (m_request)
        finishRequest();
    m_cache.clear();
}

#include "moc_avatar-service.cpp"
