/*
 * Opens a server page in the desktop browser, signed in through a one-time token when the current
 * account allows it. startAutoLogin resolves the page against the current account and either opens
 * it directly or sends a GetLoginTokenRequest that carries that account and page. The request's
 * success or failure signal then reaches one of the two slots, which read the account and page
 * back from the request through sender(), so the service itself keeps nothing between calls.
 */
#include "auto-login-service.h"

#include "account-manager.h"
#include "desktop-helpers.h"
#include "json-helpers.h"
#include "request-lifetime.h"
#include "urls.h"

#include <QVariantMap>

GetLoginTokenRequest::GetLoginTokenRequest(const Account &account, const QString &next)
    : LumivarApiRequest(account.getAbsoluteUrl(QStringLiteral("api2/client-login/")), Post,
                        account.token),
      m_account(account),
      m_next(next)
{ }

void GetLoginTokenRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "GetLoginTokenRequest: ");
    if (!json)
        return;
    // A parsed reply without a "token" member fails the request with a JSON error instead of
    // opening a page with an empty token.
    const QVariantMap map = mapFromJson(json.get());
    if (!map.contains(QStringLiteral("token"))) {
        emit failed(ApiError::fromJsonError());
        return;
    }
    emit success(map.value(QStringLiteral("token")).toString());
}

AutoLoginService::AutoLoginService(const AccountManager *accounts, QObject *parent)
    : QObject(parent), m_accounts(accounts)
{ }

void AutoLoginService::startAutoLogin(const QString &next_url)
{
    const Account account = m_accounts->currentAccount();

    QUrl target(next_url);
    // A page without a scheme, such as "/library/1/", is resolved against the current account's
    // server; a page with a scheme is kept as given.
    if (target.scheme().isEmpty())
        target = account.getAbsoluteUrl(next_url);

    // An invalid account or a server older than 4.2.0 has no token to ask for, so the page opens
    // directly.
    if (!account.isValid() || !account.isAtLeastVersion(4, 2, 0)) {
        openUrl(target);
        return;
    }
    // The page on the account's own server: its path, query and fragment.
    const QString next = target.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    auto *request = keepWhileRunning(new GetLoginTokenRequest(account, next), this);
    connect(request, &GetLoginTokenRequest::success, this,
            &AutoLoginService::onGetLoginTokenSuccess);
    connect(request, &LumivarApiRequest::failed, this, &AutoLoginService::onGetLoginTokenFailed);
    request->send();
}

void AutoLoginService::onGetLoginTokenSuccess(const QString &token)
{
    auto *request = qobject_cast<GetLoginTokenRequest *>(sender());
    // Only a token request carries the account and page; a call from any other sender does
    // nothing.
    if (!request)
        return;
    const QUrl url = includeQueryParams(
            request->account().getAbsoluteUrl(QStringLiteral("/client-login/")),
            {{QStringLiteral("token"), token}, {QStringLiteral("next"), request->next()}});
    openUrl(url);
}

void AutoLoginService::onGetLoginTokenFailed(const ApiError &error)
{
    auto *request = qobject_cast<GetLoginTokenRequest *>(sender());
    if (!request)
        return;
    qWarning("get login token failed: %s", qUtf8Printable(error.toString()));
    // `next` starts with the server's own path already: it goes below the
    // server's origin, not below its address.
    QUrl origin = request->account().serverUrl;
    origin.setPath(QString());
    openUrl(urlJoin(origin, request->next()));
}

#include "moc_auto-login-service.cpp"
