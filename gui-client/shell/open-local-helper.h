/*
 * OpenLocalHelper: links of the client's own URL scheme,
 *
 *     tindervale://openfile?repo_id=<library id>&path=<path in the library>
 *
 * which web pages and other programs use to open a file of a library with
 * the client ("email" may be there too and plays no part). The desktop
 * starts the client with "-f LINK" (Configurator::registerUrlScheme).
 *
 * The helper is the one place that opens such links. A link comes from
 * outside, so before anything opens it must pass parseOpenFileLink
 * (open-file-link.h: the scheme, the host "openfile", a UUID library id, a
 * path without ".."); its normalised path is then handed to
 * RepoService::openLocalFile, which opens it only inside the library's
 * folder (or from the server). A link that fails a check is dropped with
 * one warning in the log; nothing is shown.
 *
 * Where links arrive:
 *   - the command line of a second start: handed to the running client
 *     (sendUrlToRunningInstance, then the process ends), or, when none
 *     runs, kept (setPendingUrl) until the first list of server libraries
 *     is there (openPendingUrl, which the application root connects to the
 *     repository service's refreshSuccess);
 *   - the single-instance service: opened at once;
 *   - QDesktopServices::openUrl inside the client: the helper is the
 *     scheme's handler while it exists, so such links never go to the
 *     system.
 *
 *     OpenLocalHelper helper(repoService);   // the application root owns one
 *     helper.openLocalFile(url);
 *
 * GUI thread only.
 */
#ifndef TV_CLIENT_OPEN_LOCAL_HELPER_H
#define TV_CLIENT_OPEN_LOCAL_HELPER_H

#include <QObject>
#include <QString>
#include <QUrl>

class RepoService;

class OpenLocalHelper : public QObject
{
    Q_OBJECT

public:
    // The scheme's handler from now until it goes (Qt drops a handler
    // whose object is destroyed). `repos` opens the links' files and
    // folders; it must outlive the helper.
    explicit OpenLocalHelper(RepoService *repos, QObject *parent = nullptr);

    // A link of the scheme: host "openfile", query "repo_id" then "path".
    static QUrl makeOpenLocalFileUrl(const QString &repoId, const QString &path);

    // Hands the link of the command line to the running client: true when
    // one was reached (the caller then ends with status 0, whatever the
    // client did with it). False when none runs: the caller keeps the link
    // for its own helper (setPendingUrl).
    static bool sendUrlToRunningInstance(const QString &url);

    // Asks the running client to show itself: true when it was reached and
    // answered within `timeoutMs`. A client that holds its pipe but does
    // not answer (stopped, hung) is not waited for longer: the call is left
    // to a thread of its own, which ends with the process at the latest.
    static bool activateRunningInstance(int timeoutMs = kActivateTimeoutMs);
    static constexpr int kActivateTimeoutMs = 5000;

    // Keeps `url` until openPendingUrl (replacing an earlier one).
    void setPendingUrl(const QString &url);
    QString pendingUrl() const { return m_pendingUrl; }
    // Opens the kept link, if any, once, and forgets it.
    void openPendingUrl();

public slots:
    // Checks `url` and hands its file to the repository service: true when
    // handed over, false when a check failed (logged).
    bool openLocalFile(const QUrl &url);

private:
    RepoService *m_repos;
    QString m_pendingUrl;
};

#endif
