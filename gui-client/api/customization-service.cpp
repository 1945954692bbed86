#include "customization-service.h"

#include "application-context.h"
#include "image-requests.h"
#include "paths.h"
#include "request-lifetime.h"

#include <QNetworkDiskCache>

#include <memory>

CustomizationService::CustomizationService(QObject *parent)
    : QObject(parent), m_reader(new QNetworkDiskCache(this))
{ }

void CustomizationService::start()
{
    m_folder = pathJoin(applicationContext()->dataDir(), "customization");
    m_reader->setCacheDirectory(m_folder);
    m_caches.removeAll(nullptr);
    for (const QPointer<QNetworkDiskCache> &cache : std::as_const(m_caches))
        cache->setCacheDirectory(m_folder);
}

QAbstractNetworkCache *CustomizationService::createCache()
{
    // One cache per access manager, owned by it: a cache shared by
    // successive managers would be deleted with the first one.
    auto *cache = new QNetworkDiskCache;
    if (!m_folder.isEmpty())
        cache->setCacheDirectory(m_folder);
    m_caches.removeAll(nullptr);
    m_caches.append(cache);
    return cache;
}

QPixmap CustomizationService::getServerLogo(const Account &account)
{
    QPixmap logo(QStringLiteral(":/images/lumivar-24.png"));
    if (account.serverInfo.customLogo.isEmpty())
        return logo;
    const QUrl url = account.getAbsoluteUrl(account.serverInfo.customLogo);

    if (!m_folder.isEmpty()) {
        std::unique_ptr<QIODevice> data(m_reader->data(url));
        QPixmap cached;
        // Bytes that are no picture (a page stored under the address) keep
        // the built-in logo rather than showing nothing.
        if (data && cached.loadFromData(data->readAll()))
            logo = cached;
    }

    const QString key = url.toString();
    if (!m_pending.contains(key)) {
        auto *request = keepWhileRunning(new FetchCustomLogoRequest(url), this);
        connect(request, &FetchCustomLogoRequest::success, this,
                &CustomizationService::onServerLogoFetched);
        connect(request, &LumivarApiRequest::failed, this,
                &CustomizationService::onServerLogoFetchFailed);
        request->send();
        m_pending.insert(key, request);
    }
    return logo;
}

void CustomizationService::onServerLogoFetched(const QUrl &url)
{
    // First the signal, then the pending entry goes: a receiver that asks
    // for the logo now reads the cache and sends no second request.
    emit serverLogoFetched(url);
    dropSender();
}

void CustomizationService::onServerLogoFetchFailed(const ApiError &)
{
    dropSender();
}

void CustomizationService::dropSender()
{
    auto *request = qobject_cast<FetchCustomLogoRequest *>(sender());
    if (!request)
        return;
    m_pending.remove(request->url().toString());
}

#include "moc_customization-service.cpp"
