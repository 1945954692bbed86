/*
 * CustomizationService: the server's custom logo, and the disk cache of the
 * web-API exchange's replies.
 *
 * A server may name a logo for its desktop clients (ServerInfo::customLogo,
 * a path on the server). getServerLogo answers at once: the built-in logo
 * ":/images/lumivar-24.png" when the server names none, else the server's
 * logo as the disk cache holds it (the built-in one while it holds none).
 * Each call with a custom logo also asks the server again in the
 * background, at most one request per logo address at a time, and
 * serverLogoFetched announces the arrival. The application root makes one,
 * registers it with the exchange hooks and hands it to the views:
 *
 *     CustomizationService *logos = services.customization();
 *     hooks.cache = logos;           // the exchange hooks, before the first request
 *     logos->start();                // once the daemon runs: the cache folder
 *     connect(logos, &CustomizationService::serverLogoFetched, view, [=](const QUrl &) {
 *         label->setPixmap(logos->getServerLogo(account));    // fresh from the cache
 *     });
 *     label->setPixmap(logos->getServerLogo(account));
 *
 * serverLogoFetched is emitted while the request is still counted as under
 * way, so a receiver that asks again during the signal gets the fresh logo
 * and sends no second request.
 *
 * The disk cache: as the exchange's ReplyCacheHook, the service gives every
 * new shared access manager a new QNetworkDiskCache of its own, which that
 * manager owns and deletes when it is replaced; all of them use the folder
 * "customization" of the data folder, set by start (a cache made before
 * start gets it then; until then it stores nothing). The logo is read from
 * that folder by a cache object the service keeps for reading. Requests
 * that ask for reply caching (logos, thumbnails) fill it.
 *
 * A failed or unreadable logo fetch is dropped silently; the next call
 * tries again. GUI thread only.
 */
#ifndef TV_CLIENT_CUSTOMIZATION_SERVICE_H
#define TV_CLIENT_CUSTOMIZATION_SERVICE_H

#include "account.h"
#include "api-error.h"
#include "exchange-hooks.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QUrl>

class FetchCustomLogoRequest;
class QNetworkDiskCache;

class CustomizationService : public QObject, public ReplyCacheHook
{
    Q_OBJECT

public:
    explicit CustomizationService(QObject *parent = nullptr);

    // The cache folder becomes "customization" in the data folder.
    void start();

    // The logo to show now for the account's server; may send a request.
    QPixmap getServerLogo(const Account &account);

    // ReplyCacheHook: a new cache for a new access manager, which owns it.
    QAbstractNetworkCache *createCache() override;

signals:
    // Emitted when the logo at `url` has been fetched into the disk cache.
    void serverLogoFetched(const QUrl &url);

private slots:
    void onServerLogoFetched(const QUrl &url);
    void onServerLogoFetchFailed(const ApiError &error);

private:
    // Forgets the sending request and deletes it later.
    void dropSender();

    QHash<QString, FetchCustomLogoRequest *> m_pending;
    // The caches handed to access managers (gone when their manager goes).
    QList<QPointer<QNetworkDiskCache>> m_caches;
    // Reads the folder; owned by the service.
    QNetworkDiskCache *m_reader;
    QString m_folder;
};

#endif
