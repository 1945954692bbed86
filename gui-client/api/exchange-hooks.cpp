#include "exchange-hooks.h"

#include "registered-interface.h"

void NetworkPolicyHook::addWatch(QNetworkAccessManager *) { }

bool NetworkPolicyHook::shouldRetry(QNetworkReply::NetworkError)
{
    return false;
}

void NetworkFailureHook::setNetworkFailure(QNetworkReply::NetworkError) { }

void ServerStatusHook::updateOnSuccessfulRequest(const QUrl &) { }

void ServerStatusHook::updateOnFailedRequest(const QUrl &) { }

QAbstractNetworkCache *ReplyCacheHook::createCache()
{
    return nullptr;
}

SslVerdict CertificateTrustHook::checkSslErrors(const QUrl &, const QList<QSslError> &)
{
    return {};
}

SslVerdict CertificateTrustHook::askAboutSslErrors(const QUrl &, const QList<QSslError> &,
                                                   const QSslCipher &)
{
    return {};
}

namespace {

RegisteredInterface<NetworkPolicyHook> g_policy;
RegisteredInterface<NetworkFailureHook> g_failure;
RegisteredInterface<ServerStatusHook> g_status;
RegisteredInterface<ReplyCacheHook> g_cache;
RegisteredInterface<CertificateTrustHook> g_trust;

} // namespace

NetworkPolicyHook *networkPolicyHook()
{
    return g_policy.get();
}

void setNetworkPolicyHook(NetworkPolicyHook *hook)
{
    g_policy.set(hook);
}

NetworkFailureHook *networkFailureHook()
{
    return g_failure.get();
}

void setNetworkFailureHook(NetworkFailureHook *hook)
{
    g_failure.set(hook);
}

ServerStatusHook *serverStatusHook()
{
    return g_status.get();
}

void setServerStatusHook(ServerStatusHook *hook)
{
    g_status.set(hook);
}

ReplyCacheHook *replyCacheHook()
{
    return g_cache.get();
}

void setReplyCacheHook(ReplyCacheHook *hook)
{
    g_cache.set(hook);
}

CertificateTrustHook *certificateTrustHook()
{
    return g_trust.get();
}

void setCertificateTrustHook(CertificateTrustHook *hook)
{
    g_trust.set(hook);
}
