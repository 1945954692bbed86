// Single sign-on in the sign-in dialog: the server address, then either the
// web sign-on dialog or the sign-on link opened in the user's browser with
// its status asked until the user has signed on there.
#include "login-dialog.h"

#include "brand.h"
#include "desktop-helpers.h"
#include "log-safe-url.h"
#include "message-boxes.h"
#include "modal-runner.h"
#include "preconfiguration.h"
#include "request-lifetime.h"
#include "server-info-requests.h"
#include "shib-login-dialog.h"
#include "sign-in-requests.h"
#include "sign-in-settings.h"
#include "ui_login-dialog.h"

#include <QDebug>
#include <QRegularExpression>

// A valid preconfigured sign-on URL skips the prompt. Otherwise the user is asked for one. The
// chosen address is saved as the last sign-on address and kept in m_shibUrl, which the
// server-info, link and status requests all go to. The server-info answer then picks the web
// dialog or the local browser.
void LoginDialog::loginWithShib()
{
    QUrl url;
    const QString preconfigured
            = readPreconfiguredValue(QStringLiteral("PreconfigureShibbolethLoginUrl"))
                      .toString()
                      .trimmed();
    if (!preconfigured.isEmpty()) {
        const QUrl candidate(preconfigured, QUrl::TolerantMode);
        if (candidate.isValid()) {
            qWarning("Using preconfigured shibboleth login url: %s\n",
                     qUtf8Printable(logSafeUrl(candidate)));
            url = candidate;
        } else {
            // An invalid preconfigured value is only logged. url stays empty, so the user is
            // prompted as if nothing were preconfigured.
            qWarning("Invalid preconfigured shibboleth login url: %s\n",
                     qUtf8Printable(logSafeUrl(candidate)));
        }
    }
    // Cancelling the prompt ends single sign-on with nothing saved and nothing sent.
    if (url.isEmpty() && !promptSignOnAddress(&url))
        return;

    m_settings->setLastShibUrl(url.toString());
    m_shibUrl = url;

    auto *request = keepWhileRunning(new ServerInfoRequest(url), this);
    // Queued because serverInfoSuccess may run ShibLoginDialog modally, which must not happen
    // inside the request's own signal.
    connect(request, &ServerInfoRequest::success, this, &LoginDialog::serverInfoSuccess,
            Qt::QueuedConnection);
    connect(request, &ServerInfoRequest::failed, this, &LoginDialog::serverInfoFailed,
            Qt::QueuedConnection);
    request->send();
}

bool LoginDialog::promptSignOnAddress(QUrl *url)
{
    QString candidate = m_settings->lastShibUrl();
    for (;;) {
        bool ok = false;
        const QString answer
                = promptText(this, tr("Single Sign On"), tr("%1 Server Address").arg(getBrand()),
                             QLineEdit::Normal, candidate, &ok);
        if (!ok)
            return false;
        candidate = answer.trimmed();
        if (candidate.isEmpty()) {
            showWarningBox(tr("Server address must not be empty"), this);
            continue;
        }
        if (!candidate.startsWith(QLatin1String("https://"))) {
            showWarningBox(tr("%1 is not a valid server address. It has to start with 'https://'")
                                   .arg(candidate),
                           this);
            continue;
        }
        const QUrl parsed(candidate, QUrl::StrictMode);
        if (!parsed.isValid()) {
            showWarningBox(tr("%1 is not a valid server address").arg(candidate), this);
            continue;
        }
        *url = parsed;
        return true;
    }
}

void LoginDialog::serverInfoSuccess(const ServerInfo &info)
{
    if (!info.clientSSOViaLocalBrowser) {
        // This is the in-dialog web sign-on. An accepted ShibLoginDialog closes this dialog as
        // Accepted too; otherwise the sign-in form stays open.
        ShibLoginDialog dialog(m_shibUrl, m_ui->mComputerName->text(), m_accounts, this);
        if (runModal(&dialog) == QDialog::Accepted)
            accept();
        return;
    }

    qInfo("begin sso login via local browser");
    auto *request = keepWhileRunning(
            new ClientSSOLinkRequest(m_shibUrl, m_ui->mComputerName->text()), this);
    connect(request, &ClientSSOLinkRequest::success, this, &LoginDialog::clientSSOLinkSuccess,
            Qt::QueuedConnection);
    connect(request, &ClientSSOLinkRequest::failed, this, &LoginDialog::clientSSOLinkFailed,
            Qt::QueuedConnection);
    request->send();
}

void LoginDialog::serverInfoFailed(const ApiError &)
{
    showWarningBox(tr("Failed to get server info. Please check the server address."), this);
}

void LoginDialog::clientSSOLinkSuccess(const QString &link)
{
    // The link carries the token that the status requests are answered
    // for: it is logged only with the token elided.
    const QUrl url(link, QUrl::TolerantMode);
    qInfo().noquote() << "open sso link in browser:" << logSafeUrl(url);
    // The user signs in on that page: never through a connection that
    // others can read or change.
    if (url.scheme() != QLatin1String("https")) {
        qWarning().noquote() << "client sso link is not https, not opened:" << logSafeUrl(url);
        showWarningBox(
                tr("The server's sign-on page does not use a secure connection (https), so it "
                   "was not opened."),
                this);
        return;
    }
    // The page is opened before the token is parsed. A link without "/client-sso/<token>" still
    // opens in the browser, but no poll starts, so this dialog never learns that the sign-on
    // finished.
    openUrl(url);

    static const QRegularExpression tokenPattern(QStringLiteral("/client-sso/([^/]+)"));
    const QRegularExpressionMatch match = tokenPattern.match(link);
    if (!match.hasMatch()) {
        qWarning().noquote() << "failed to parse token from client sso link" << logSafeUrl(url);
        return;
    }
    // Stopping first raises the generation, so answers to an earlier link's poll are dropped. The
    // clock for the time limit starts when the link is opened, and the first status request goes
    // out one timer interval later.
    stopSignOnPolling();
    m_ssoToken = QUrl::fromPercentEncoding(match.captured(1).toUtf8());
    m_ssoDone = false;
    m_ssoStarted.start();
    m_ssoStatusTimer.start();
}

void LoginDialog::clientSSOLinkFailed(const ApiError &)
{
    showWarningBox(tr("Failed to get client sso link."), this);
}

// Raising m_ssoPollGeneration makes the lambdas of any request in flight ignore its answer.
// Clearing m_ssoStatusRequest lets the next tick send again.
void LoginDialog::stopSignOnPolling()
{
    m_ssoStatusTimer.stop();
    ++m_ssoPollGeneration;
    if (m_ssoStatusRequest) {
        m_ssoStatusRequest->deleteLater();
        m_ssoStatusRequest = nullptr;
    }
}

// Runs for accept and reject alike. Only a rejection marks the dialog abandoned and drops the
// password request and the account-info requests that are direct children, so answers already on
// their way store nothing.
void LoginDialog::done(int result)
{
    stopSignOnPolling();
    if (result != Accepted) {
        m_abandoned = true;
        if (m_loginRequest)
            m_loginRequest->deleteLater();
        for (FetchAccountInfoRequest *request :
             findChildren<FetchAccountInfoRequest *>(Qt::FindDirectChildrenOnly))
            request->deleteLater();
    }
    QDialog::done(result);
}

void LoginDialog::checkClientSSOStatus()
{
    // One status request at a time: a slow server is not asked again
    // before it answered.
    if (m_ssoStatusRequest)
        return;
    // The limit counts from the link being opened, not per request. With the defaults (3000 ms
    // ticks, 600000 ms limit) that is at most about 200 ticks.
    if (m_ssoStarted.elapsed() >= m_ssoTimeLimitMs) {
        stopSignOnPolling();
        qWarning("client sso login was not finished in time");
        showWarningBox(tr("Single sign on was not finished in time. Please try again."), this);
        return;
    }

    auto *request = keepWhileRunning(new ClientSSOStatusRequest(m_shibUrl, m_ssoToken), this);
    m_ssoStatusRequest = request;
    const int generation = m_ssoPollGeneration;
    connect(
            request, &ClientSSOStatusRequest::success, this,
            [this, generation](const ClientSSOStatus &status) {
                // A stale answer returns without touching m_ssoStatusRequest, which by then is
                // null or points to a newer request.
                if (generation != m_ssoPollGeneration)
                    return;
                // Cleared before handling, so the next tick may send again.
                m_ssoStatusRequest = nullptr;
                clientSSOStatusSuccess(status);
            },
            Qt::QueuedConnection);
    connect(
            request, &ClientSSOStatusRequest::failed, this,
            [this, generation](const ApiError &error) {
                if (generation != m_ssoPollGeneration)
                    return;
                m_ssoStatusRequest = nullptr;
                clientSSOStatusFailed(error);
            },
            Qt::QueuedConnection);
    request->send();
}

void LoginDialog::clientSSOStatusSuccess(const ClientSSOStatus &status)
{
    if (status.status == QLatin1String("waiting")) {
        qInfo("waiting for client sso login");
        return;
    }
    // Both ends stop the poll first, so no answer of it comes afterwards.
    stopSignOnPolling();
    // Any status other than "waiting" or "success", including an unknown one, counts as a failed
    // sign-on.
    if (status.status != QLatin1String("success")) {
        qWarning() << "client sso login failed:" << status.status;
        showWarningBox(tr("SSO login failed."), this);
        return;
    }
    if (m_ssoDone)
        return;
    m_ssoDone = true;
    qInfo() << "client sso login success" << status.username;
    // The server address is the one the user gave for single sign-on, and the user name and token
    // come from the status answer. fetchAccountInfo then stores the account and accepts, the same
    // way the password road ends.
    fetchAccountInfo(Account(m_shibUrl, status.username, status.apiToken, 0, false, true));
}

void LoginDialog::clientSSOStatusFailed(const ApiError &)
{
    // One failed status request ends the poll; the user has to start single sign-on again.
    stopSignOnPolling();
    showWarningBox(tr("Failed to get client sso status."), this);
}
