// Replies of the server's web API, as the client's requests read them. The
// first byte picks the request whose reader gets the reply, the second sets
// the reply headers some readers look at ("oid", "dir_perm", the two-factor
// header, "Accept-Ranges"), the rest is the body. No exchange is made: the
// reply is a stand-in that serves the body, and the request's reader is
// called directly, as its exchange would on a 2xx answer (the avatar's
// reader makes one of its own, which ends with the input). Pictures need
// the offscreen display.
//
// Property: the reader ends in exactly one of the request's signals
// (success or failed), whatever the body; the avatar's reader may instead
// go on to fetch the picture the reply names.
#include "fuzz_qt.h"

#include "account.h"
#include "activity-requests.h"
#include "auto-login-service.h"
#include "copy-move-requests.h"
#include "dirent-requests.h"
#include "exchange-hooks.h"
#include "file-operation-requests.h"
#include "image-requests.h"
#include "lock-file-request.h"
#include "lumivar-api-client.h"
#include "repo-setup-requests.h"
#include "repo-token-requests.h"
#include "server-info-requests.h"
#include "server-repo-requests.h"
#include "share-link-requests.h"
#include "share-requests.h"
#include "sign-in-requests.h"
#include "starred-search-requests.h"
#include "uploaded-bytes-request.h"

#include <QGuiApplication>
#include <QMetaMethod>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

const char kRepoId[] = "11111111-2222-3333-4444-555555555555";

// A finished 200 reply that serves `body` once.
class StandInReply : public QNetworkReply {
public:
    StandInReply (const QByteArray &body, uint8_t headers) : m_body (body)
    {
        setUrl (QUrl (QStringLiteral ("https://files.example.org/api2/x/")));
        setAttribute (QNetworkRequest::HttpStatusCodeAttribute, 200);
        if (headers & 1)
            setRawHeader ("oid", "0123456789abcdef0123456789abcdef01234567");
        if (headers & 2)
            setRawHeader ("dir_perm", "r");
        if (headers & 4)
            setRawHeader ("X-LUMIVAR-T2FA", "t2fa-token");
        if (headers & 8)
            setRawHeader ("Accept-Ranges", "bytes");
        open (QIODevice::ReadOnly);
        setFinished (true);
    }

    void abort () override {}
    bool isSequential () const override { return true; }
    qint64 bytesAvailable () const override
    {
        return m_body.size () - m_pos + QNetworkReply::bytesAvailable ();
    }

protected:
    qint64 readData (char *data, qint64 maxSize) override
    {
        const qint64 n = qMin (maxSize, qint64 (m_body.size ()) - m_pos);
        if (n <= 0)
            return m_pos >= m_body.size () ? -1 : 0;
        memcpy (data, m_body.constData () + m_pos, size_t (n));
        m_pos += n;
        return n;
    }

private:
    QByteArray m_body;
    qint64 m_pos = 0;
};

// Counts the signals a request emits.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    void hit () { ++count; }
};

// The request's reader made callable from here.
template <typename Request> class Open : public Request {
public:
    using Request::Request;
    using Request::requestSuccess;
};

// The signals the reader emitted.
template <typename Request, typename... Args> int signalsOf (QNetworkReply &reply, Args &&...args)
{
    Open<Request> request (std::forward<Args> (args)...);
    SignalCounter counter;
    const QMetaObject *meta = request.metaObject ();
    const QMetaMethod hit =
        counter.metaObject ()->method (counter.metaObject ()->indexOfSlot ("hit()"));
    // Every signal of the request classes: `failed` and the class's own.
    for (int i = LumivarApiRequest::staticMetaObject.methodOffset (); i < meta->methodCount ();
         i++) {
        const QMetaMethod method = meta->method (i);
        if (method.methodType () == QMetaMethod::Signal)
            QObject::connect (&request, method, &counter, hit);
    }
    request.requestSuccess (reply);
    return counter.count;
}

template <typename Request, typename... Args> void feed (QNetworkReply &reply, Args &&...args)
{
    TVFUZZ_CHECK (signalsOf<Request> (reply, std::forward<Args> (args)...) == 1);
}

// Hands every access manager of the exchanges a proxy that nobody serves:
// a reader that goes on to a request of its own (the avatar's picture)
// never reaches the network, even if the exchange got to start. Notes
// that a request went out.
class NoNetwork : public NetworkPolicyHook {
public:
    bool sent = false;

    void addWatch (QNetworkAccessManager *manager) override
    {
        manager->setProxy (
            QNetworkProxy (QNetworkProxy::HttpProxy, QStringLiteral ("127.0.0.1"), 1));
    }
    void beforeRequest (const QUrl &) override { sent = true; }
};

NoNetwork *g_noNetwork = nullptr;

Account account ()
{
    return Account (QUrl (QStringLiteral ("https://files.example.org")),
                    QStringLiteral ("me@example.org"), QStringLiteral ("token-1"));
}

using Reader = std::function<void (QNetworkReply &)>;

const std::vector<Reader> &readers ()
{
    static const QString repo = QLatin1String (kRepoId);
    static const QString path = QStringLiteral ("/docs/a.txt");
    static const QUrl server (QStringLiteral ("https://files.example.org"));
    static const std::vector<Reader> list{
        // Libraries.
        [] (QNetworkReply &r) { feed<ListReposRequest> (r, account ()); },
        [] (QNetworkReply &r) { feed<GetRepoRequest> (r, account (), repo); },
        [] (QNetworkReply &r) { feed<DownloadRepoRequest> (r, account (), repo, false); },
        [] (QNetworkReply &r) {
            feed<CreateRepoRequest> (r, account (), QStringLiteral ("lib"), QString (), QString ());
        },
        [] (QNetworkReply &r) {
            feed<CreateSubrepoRequest> (r, account (), QStringLiteral ("sub"), repo,
                                        QStringLiteral ("/docs"), QString ());
        },
        [] (QNetworkReply &r) { feed<GetDefaultRepoRequest> (r, account ()); },
        [] (QNetworkReply &r) { feed<CreateDefaultRepoRequest> (r, account ()); },
        [] (QNetworkReply &r) {
            feed<SingleBatchRepoTokensRequest> (r, account (), QStringList{repo});
        },
        // Server and account.
        [] (QNetworkReply &r) { feed<ServerInfoRequest> (r, server); },
        [] (QNetworkReply &r) { feed<FetchAccountInfoRequest> (r, account ()); },
        [] (QNetworkReply &r) { feed<PingServerRequest> (r, server); },
        [] (QNetworkReply &r) {
            feed<LoginRequest> (r, server, QStringLiteral ("me@example.org"),
                                QStringLiteral ("secret"), QStringLiteral ("pc"));
        },
        [] (QNetworkReply &r) { feed<ClientSSOLinkRequest> (r, server, QStringLiteral ("pc")); },
        [] (QNetworkReply &r) { feed<ClientSSOStatusRequest> (r, server, QStringLiteral ("t")); },
        [] (QNetworkReply &r) { feed<GetLoginTokenRequest> (r, account (), QStringLiteral ("/")); },
        // Directory listings and files.
        [] (QNetworkReply &r) {
            feed<GetDirentsRequest> (r, account (), repo, QStringLiteral ("/"));
        },
        [] (QNetworkReply &r) { feed<GetFileDownloadLinkRequest> (r, account (), repo, path); },
        [] (QNetworkReply &r) { feed<GetFileUploadLinkRequest> (r, account (), repo, path, true); },
        [] (QNetworkReply &r) {
            feed<GetFileUploadedBytesRequest> (r, account (), repo, QStringLiteral ("/docs"),
                                               QStringLiteral ("a.txt"));
        },
        [] (QNetworkReply &r) {
            feed<CopyMultipleFilesRequest> (r, account (), repo, QStringLiteral ("/"),
                                            QStringList{QStringLiteral ("a")}, repo,
                                            QStringLiteral ("/b"));
        },
        [] (QNetworkReply &r) {
            feed<AsyncCopyMultipleItemsRequest> (r, account (), repo, QStringLiteral ("/"),
                                                 QMap<QString, int>{{QStringLiteral ("a"), 0}},
                                                 repo, QStringLiteral ("/b"));
        },
        [] (QNetworkReply &r) {
            feed<QueryAsyncOperationProgress> (r, account (), QStringLiteral ("t1"));
        },
        // Shares and links.
        [] (QNetworkReply &r) { feed<GetPrivateShareItemsRequest> (r, account (), repo, path); },
        [] (QNetworkReply &r) {
            LumivarUser user;
            user.email = QStringLiteral ("ann@example.org");
            feed<PrivateShareRequest> (r, account (), repo, path, user, 0, ReadWrite, ShareToUser,
                                       AddShare);
        },
        [] (QNetworkReply &r) { feed<FetchGroupsRequest> (r, account ()); },
        [] (QNetworkReply &r) { feed<SearchUsersRequest> (r, account (), QStringLiteral ("an")); },
        [] (QNetworkReply &r) { feed<GetSharedLinkRequest> (r, account (), repo, path); },
        [] (QNetworkReply &r) {
            feed<CreateSharedLinkRequest> (r, account (), repo, path, QString (), QString ());
        },
        [] (QNetworkReply &r) { feed<GetSmartLinkRequest> (r, account (), repo, path, false); },
        [] (QNetworkReply &r) { feed<GetUploadLinkRequest> (r, account (), repo, path); },
        [] (QNetworkReply &r) {
            feed<GetUploadFileLinkRequest> (r, QStringLiteral ("https://files.example.org/u/d/x/"));
        },
        // Activities, starred files, search.
        [] (QNetworkReply &r) { feed<GetEventsRequestV2> (r, account (), 1, 25, 36); },
        [] (QNetworkReply &r) {
            feed<GetCommitDetailsRequest> (
                r, account (), repo, QStringLiteral ("0123456789abcdef0123456789abcdef01234567"));
        },
        [] (QNetworkReply &r) { feed<GetStarredFilesRequest> (r, account ()); },
        [] (QNetworkReply &r) { feed<GetStarredFilesRequestV2> (r, account ()); },
        [] (QNetworkReply &r) {
            feed<FileSearchRequest> (r, account (), QStringLiteral ("a"), 1, 25, QString (),
                                     nullptr);
        },
        // Images.
        [] (QNetworkReply &r) {
            // Nothing yet when it went on to fetch the picture.
            TVFUZZ_CHECK (signalsOf<GetAvatarRequest> (
                              r, account (), QStringLiteral ("ann@example.org"), 0, 36) <= 1);
        },
        [] (QNetworkReply &r) {
            feed<GetThumbnailRequest> (r, account (), repo, path, QStringLiteral ("id"), 48u);
        },
        [] (QNetworkReply &r) {
            feed<FetchImageRequest> (r, QStringLiteral ("https://files.example.org/i.png"));
        },
        [] (QNetworkReply &r) { feed<LockFileRequest> (r, account (), repo, path, true); },
    };
    return list;
}

} // namespace

extern "C" int LLVMFuzzerInitialize (int *argc, char ***argv)
{
    tvfuzz::init_qt ();
    // Requests hand their exchange to deleteLater, the exchange's access
    // manager is a child of the application object, and the readers of
    // pictures make pixmaps, which need a display: the offscreen one.
    setenv ("QT_QPA_PLATFORM", "offscreen", 1);
    static int appArgc = 1;
    static char name[] = "fuzz-client-api-replies";
    static char *appArgv[] = {name, nullptr};
    new QGuiApplication (appArgc, appArgv);
    static NoNetwork noNetwork;
    g_noNetwork = &noNetwork;
    static ExchangeHooks hooks;
    hooks.policy = &noNetwork;
    setExchangeHooks (&hooks);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const std::vector<Reader> &list = readers ();
    const Reader &reader = list[data[0] % list.size ()];
    StandInReply reply (
        QByteArray (reinterpret_cast<const char *> (data + 2), qsizetype (size - 2)), data[1]);
    reader (reply);
    QCoreApplication::sendPostedEvents (nullptr, QEvent::DeferredDelete);
    // A request that went out started the access manager's thread, which
    // would still be at work on it when the process's exit frees what it
    // uses: the manager (its destructor ends the thread) goes with the
    // input, after the exchange.
    if (g_noNetwork->sent) {
        g_noNetwork->sent = false;
        LumivarApiClient::resetNetworkAccessManager ();
        QCoreApplication::sendPostedEvents (nullptr, QEvent::DeferredDelete);
    }
    return 0;
}

#include "fuzz_client_api_replies.moc"
