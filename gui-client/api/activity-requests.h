/*
 * What happened in the account's libraries: pages of activity events
 * (LumvEvent, GET api/v2.1/activities/) and the changes of one commit
 * (CommitDetails, GET api2/repo_history_changes/<id>/?commit_id=).
 *
 *     auto *request = new GetEventsRequestV2(account, page, 25, 36);
 *     connect(request, &GetEventsRequestV2::success, ...);   // std::vector<LumvEvent>
 *     connect(request, &LumivarApiRequest::failed, ...);
 *     request->send();
 *
 * The activity list's events come ready to show: desc and opDesc are made
 * by translateEventDesc (commit-desc-translation.h). Times are read from
 * ISO 8601 texts (an offset in the text is honoured, a time without one is
 * local time) into whole seconds since 1970 UTC; a missing or unreadable
 * time reads 0. An event without an author reads "anonymous".
 *
 * CommitDetails also comes from the daemon's commit diff (its diff-entry
 * objects, read by property name), for the tray's "show the changed file";
 * that reader touches only its argument and may run on any thread.
 *
 * Paths are stored as received. Before one is opened it goes through the
 * repository service (RepoService::openLocalFile), which refuses paths that
 * would leave the library.
 */
#ifndef TV_CLIENT_ACTIVITY_REQUESTS_H
#define TV_CLIENT_ACTIVITY_REQUESTS_H

#include "account.h"
#include "lumivar-api-request.h"

#include <QMetaType>
#include <QString>

#include <glib.h>
#include <jansson.h>

#include <utility>
#include <vector>

class LumvEvent
{
public:
    // E-mail of the user who acted; "anonymous" when the server gave none.
    QString author;
    // Display name; "anonymous" when the server gave none.
    QString nick;
    QString repoId;
    QString repoName;
    // The server's operation word ("create", "rename", "delete", ...).
    QString opType;
    // Empty when the event belongs to no commit.
    QString commitId;
    // What the event acted on, ready to show ("old => new" for a rename).
    QString desc;
    // What was done, translated ("Created file").
    QString opDesc;
    // Seconds since 1970 UTC.
    qint64 timestamp = 0;
    // Read from the activity list's newer form (always, here).
    bool isV2 = false;
    // The author's e-mail was missing or empty: no avatar to ask for.
    bool anonymous = false;

    bool isDetailsDisplayable() const { return !commitId.isEmpty(); }

    static LumvEvent fromJSON(const json_t *object);
    // Every element in order; empty for anything but an array.
    static std::vector<LumvEvent> listFromJSON(const json_t *array);
};

class CommitDetails
{
public:
    std::vector<QString> addedFiles;
    std::vector<QString> deletedFiles;
    std::vector<QString> modifiedFiles;
    std::vector<QString> addedDirs;
    std::vector<QString> deletedDirs;
    // Old path, new path.
    std::vector<std::pair<QString, QString>> renamedFiles;

    // The six arrays of the server's reply; an element that is not text
    // reads as an empty path; "renamed_files" is flat (old, new, old, new
    // ...), an odd last one pairs with an empty path.
    static CommitDetails fromJSON(const json_t *object);
    // The daemon's diff entries (objects with the text properties "status",
    // "name" and "new_name"), sorted into the lists by status ("add", "del",
    // "mod", "mov", "newdir", "deldir"; others skipped). The list and its
    // objects stay the caller's.
    static CommitDetails fromDiffEntries(const GList *entries);
};

// One page of the account's activities. The query carries "page",
// "avatar_size" and also "per_page", so that a page holds exactly as many
// events as the caller counts on.
class GetEventsRequestV2 : public LumivarApiRequest
{
    Q_OBJECT

public:
    GetEventsRequestV2(const Account &account, int page, int perPage, int avatarSize);

signals:
    // Emitted with the page's events, newest first (maybe none).
    void success(const std::vector<LumvEvent> &events);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

class GetCommitDetailsRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    GetCommitDetailsRequest(const Account &account, const QString &repoId, const QString &commitId);

signals:
    // Emitted with what the commit changed.
    void success(const CommitDetails &result);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

Q_DECLARE_METATYPE(LumvEvent)
Q_DECLARE_METATYPE(CommitDetails)

#endif
