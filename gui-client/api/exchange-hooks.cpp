#include "exchange-hooks.h"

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

void CertificateTrustHook::onSslErrors(QNetworkReply *, const QList<QSslError> &) { }

namespace {

// One registered object per hook, or the do-nothing default.
template<typename Hook>
struct Registered
{
    Hook fallback;
    Hook *current = nullptr;

    Hook *get() { return current ? current : &fallback; }
    void set(Hook *hook) { current = hook; }
};

Registered<NetworkPolicyHook> g_policy;
Registered<NetworkFailureHook> g_failure;
Registered<ServerStatusHook> g_status;
Registered<ReplyCacheHook> g_cache;
Registered<CertificateTrustHook> g_trust;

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
