/*
 * Gives each hook interface a do-nothing default and serves the registered set through five
 * accessors. setExchangeHooks swaps the process-wide set, and each accessor reads it at call time.
 * A member filled in after registration is therefore seen by the next call. A null member falls
 * back to a single default object per hook type.
 */
#include "exchange-hooks.h"

#include "registered-interface.h"

void NetworkPolicyHook::addWatch(QNetworkAccessManager *) { }

void NetworkPolicyHook::beforeRequest(const QUrl &) { }

bool NetworkPolicyHook::shouldRetry(QNetworkReply::NetworkError)
{
    // No error is retried, so a failed exchange ends at its first failure.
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
    // A default-built verdict is Fail with an empty ignore list, so the reply fails on its TLS
    // errors.
    return {};
}

SslVerdict CertificateTrustHook::askAboutSslErrors(const QUrl &, const QList<QSslError> &,
                                                   const QSslCipher &)
{
    return {};
}

namespace {

RegisteredInterface<ExchangeHooks> g_hooks;

// What stands in for a service the registered set lacks.
template<typename Hook>
Hook *orDefault(Hook *hook)
{
    // Built on first use and shared by every caller of that type; the defaults hold no state, so
    // one object can serve all of them.
    static Hook fallback;
    return hook ? hook : &fallback;
}

} // namespace

ExchangeHooks *setExchangeHooks(ExchangeHooks *hooks)
{
    return g_hooks.set(hooks);
}

NetworkPolicyHook *networkPolicyHook()
{
    return orDefault(g_hooks->policy);
}

NetworkFailureHook *networkFailureHook()
{
    return orDefault(g_hooks->failure);
}

ServerStatusHook *serverStatusHook()
{
    return orDefault(g_hooks->status);
}

ReplyCacheHook *replyCacheHook()
{
    return orDefault(g_hooks->cache);
}

CertificateTrustHook *certificateTrustHook()
{
    return orDefault(g_hooks->trust);
}
