/*
 * Builds a RepoDownloadInfo from a server reply map. Plain members are copied with Qt's variant
 * conversions. The remaining daemon parameters are gathered into a map that is turned into JSON
 * text for moreInfo. Two helpers keep a missing salt apart from an empty one and reduce the
 * request address to its server root.
 */
#include "repo-download-info.h"

#include "json-helpers.h"

namespace {

// The member as text, keeping the difference between missing (null) and
// empty.
QString textOrNull(const QVariantMap &dict, const char *key)
{
    const auto it = dict.constFind(QLatin1String(key));
    if (it == dict.constEnd())
        return QString();
    const QString text = it->toString();
    // A member that is present but converts to a null text becomes an empty non-null text, so only
    // a missing key gives null.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

QString requestServerRoot(const QUrl &requestUrl)
{
    // Only scheme, host and port are copied. Example: a request with scheme https, host h, port
    // 8443 and any path gives https, h, 8443 and path "/". When no port is written, port() is -1
    // and setPort(-1) leaves it out.
    QUrl root;
    root.setScheme(requestUrl.scheme());
    root.setHost(requestUrl.host());
    root.setPort(requestUrl.port());
    root.setPath(QStringLiteral("/"));
    return root.toString(QUrl::FullyEncoded);
}

} // namespace

RepoDownloadInfo RepoDownloadInfo::fromDict(const QVariantMap &dict, const QUrl &requestUrl,
                                            bool readonly, const QString &accountName)
{
    RepoDownloadInfo info;
    info.repoVersion = dict.value("repo_version").toInt();
    info.email = dict.value("email").toString();
    info.token = dict.value("token").toString();
    info.repoId = dict.value("repo_id").toString();
    info.repoName = dict.value("repo_name").toString();
    // The flag comes as a number: any nonzero value is true, and a missing one is false.
    info.encrypted = dict.value("encrypted").toInt() != 0;
    info.readonly = readonly;
    // A missing enc_version means version 1, but a present value that does not convert gives 0.
    info.encVersion = dict.contains("enc_version") ? dict.value("enc_version").toInt() : 1;
    info.magic = dict.value("magic").toString();
    info.randomKey = dict.value("random_key").toString();

    QVariantMap more;
    more.insert("is_readonly", readonly ? 1 : 0);
    more.insert("server_url", requestServerRoot(requestUrl));
    more.insert("repo_salt", textOrNull(dict, "salt"));
    if (!accountName.isEmpty())
        more.insert("username", accountName);
    // These three are passed on only when non-empty, so the daemon sees a missing member and an
    // empty one alike.
    for (const char *key : {"pwd_hash_algo", "pwd_hash_params", "pwd_hash"}) {
        const QString value = dict.value(key).toString();
        if (!value.isEmpty())
            more.insert(key, value);
    }
    info.moreInfo = mapToJson(more);
    return info;
}
