/*
 * RepoDownloadInfo: what the daemon needs to sync one library, as the
 * server hands it out (download information, or the reply to creating a
 * library).
 *
 * The download and create dialogs pass it on to the daemon's clone and
 * download calls as it is; moreInfo is the text of a JSON object the daemon
 * reads by member name:
 *
 *     "is_readonly"      1 or 0
 *     "server_url"       scheme, host and port of the server, then "/": the
 *                        sync protocol lives at the server's root, whatever
 *                        path the web address has
 *     "repo_salt"        the reply's "salt" (an empty one kept); left out
 *                        when the reply has none
 *     "username"         the account's display name; left out when unknown
 *     "pwd_hash_algo", "pwd_hash_params", "pwd_hash"
 *                        the reply's members, only when not empty
 *
 * A reply without "enc_version" is of version 1. A plain value.
 */
#ifndef TV_CLIENT_REPO_DOWNLOAD_INFO_H
#define TV_CLIENT_REPO_DOWNLOAD_INFO_H

#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class RepoDownloadInfo
{
public:
    int repoVersion = 0;
    // The user name the library is synced as.
    QString email;
    // The library's sync token; a secret, never logged.
    QString token;
    QString repoId;
    QString repoName;
    bool encrypted = false;
    bool readonly = false;
    int encVersion = 0;
    QString magic;
    QString randomKey;
    QString moreInfo;

    // From the reply object (as a map), the URL of the request that got it,
    // the read-only flag to sync with and the account's display name.
    static RepoDownloadInfo fromDict(const QVariantMap &dict, const QUrl &requestUrl, bool readonly,
                                     const QString &accountName);
};

Q_DECLARE_METATYPE(RepoDownloadInfo)

#endif
