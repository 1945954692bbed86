/*
 * AvatarService: the avatar pictures of users, by e-mail, for the views
 * that draw people (the account view, activities, the share dialog's user
 * completer).
 *
 * getAvatarByEmail answers at once: from memory (pictures kept at most 128
 * pixels on a side), else from the file cache on disk, else the built-in
 * picture ":/images/account.png". Behind it the
 * service fetches missing and possibly outdated avatars from the current
 * account's server, one request at a time on a 1000 ms timer, through a
 * queue that takes each e-mail at most once every 300000 ms and backs off
 * 2, 4, 8 ... ticks after failures (pending-request-queue.h). A new avatar
 * goes into memory, into a PNG file in the "avatars" folder of the data
 * folder, into table Avatar of accounts.db with the server's modification
 * time (so the server can later answer "unchanged" without the picture),
 * and out through avatarUpdated:
 *
 *     AvatarService avatars(&accounts);          // the root, over the store
 *     avatars.start();                           // once the daemon runs
 *     connect(&avatars, &AvatarService::avatarUpdated, view, &View::onAvatarUpdated);
 *     label->setPixmap(QPixmap::fromImage(avatars.getAvatarByEmail(email)));
 *
 * The file of an e-mail is named by the MD5 hex of the account's server host
 * (fully decoded), the e-mail, "/" and "256", with no extension. Avatar rows
 * follow their account's row in Accounts (foreign key): removing an account
 * deletes its rows, its files stay. When accounts.db cannot be opened or
 * prepared, avatars are still fetched when no file exists, but no
 * modification time is stored and files are never refreshed.
 *
 * The service reads the data folder and reports the fatal error of a
 * missing avatars folder through applicationContext(); the avatars are
 * those of the current account of the store it is built with. A change
 * of the account list drops the queue, the request under way and the
 * memory cache. GUI thread only.
 */
#ifndef TV_CLIENT_AVATAR_SERVICE_H
#define TV_CLIENT_AVATAR_SERVICE_H

#include "account.h"
#include "api-error.h"
#include "pending-request-queue.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <sqlite3.h>

#include <memory>

class AccountManager;
class GetAvatarRequest;

class AvatarService : public QObject
{
    Q_OBJECT

public:
    // `accounts` must outlive the service. Without one (null: tests of
    // views that only draw avatars) nothing is ever fetched.
    explicit AvatarService(AccountManager *accounts, QObject *parent = nullptr);
    ~AvatarService() override;

    // Creates the avatars folder, opens accounts.db with table Avatar and
    // starts the timer. Once.
    void start();

    // The avatar to show now for `email`; may queue a fetch.
    QImage getAvatarByEmail(const QString &email);

    // The e-mail whose avatar request runs now; empty when none.
    QString fetchingEmail() const;

    // For tests: the queue's clock, and the timer's period (1000 ms).
    void setClock(PendingAvatarRequestQueue::Clock clock);
    void setTickInterval(int milliseconds);

signals:
    // Emitted when a new avatar of `email` has arrived (and was stored).
    void avatarUpdated(const QString &email, const QImage &avatar);

public slots:
    void onGetAvatarSuccess(const QImage &img);
    void onGetAvatarFailed(const ApiError &error);
    // One tick of the timer: count back-offs down, send the next request.
    void checkPendingRequests();
    void onAccountChanged();

private:
    QImage loadAvatarFromCache(const QString &email);
    void fetchAvatar(const QString &email);
    QString getAvatarFilePath(const Account &account, const QString &email) const;
    QString avatarPathForEmail(const QString &email) const;
    bool avatarFileExists(const QString &email);
    void openDatabase();
    // The request in flight is done (or dropped).
    void finishRequest();

    AccountManager *m_accounts;
    QPointer<GetAvatarRequest> m_request;
    QString m_avatarsDir;
    QHash<QString, QImage> m_cache;
    std::unique_ptr<PendingAvatarRequestQueue> m_queue;
    QTimer *m_timer;
    sqlite3 *m_db = nullptr;
    int m_tickInterval = 1000;
};

#endif
