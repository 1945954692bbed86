/*
 * Turns web-API replies and the daemon's diff entries into activity events and commit change
 * lists, and defines the two GET requests that fetch them. Each request's constructor fixes its
 * URL and query parameters; its requestSuccess parses the reply body and, only when that parse
 * succeeds, emits success with the value built by fromJSON or listFromJSON. fromDiffEntries reads
 * the same CommitDetails from GObject properties instead of JSON. The helpers in the anonymous
 * namespace do the per-field reading.
 */
#include "activity-requests.h"

#include "api-paths.h"
#include "commit-desc-translation.h"
#include "iso-time.h"
#include "json-helpers.h"

#include <glib-object.h>

namespace {

// Used both for a missing e-mail and for a missing display name, so either field then reads this
// same word.
const char kAnonymous[] = "anonymous";

// "days" of a trash clean-up comes as text; anything else counts as 0.
int daysOf(const JsonReader &reader)
{
    bool ok = false;
    // Base 10 with an ok flag: "30" gives 30, while "", "thirty", "3.5" or "0x1E" fail to parse
    // and give 0.
    const int days = reader.getString("days").toInt(&ok, 10);
    return ok ? days : 0;
}

void appendTexts(const json_t *object, const char *key, std::vector<QString> *list)
{
    const json_t *array = json_object_get(object, key);
    // json_array_size is 0 for a missing key or a non-array, so such a key leaves the list
    // untouched; a non-text element gives a null string, which reads as an empty path.
    for (size_t i = 0; i < json_array_size(array); ++i)
        list->push_back(QString::fromUtf8(json_string_value(json_array_get(array, i))));
}

// A text property of a diff entry, read by name.
QString property(GObject *object, const char *name)
{
    gchar *value = nullptr;
    // g_object_get hands back its own copy of a string property, so it is turned into a QString
    // first and only then freed; a null property gives empty text.
    g_object_get(object, name, &value, nullptr);
    const QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

} // namespace

LumvEvent LumvEvent::fromJSON(const json_t *object)
{
    const JsonReader reader(object);
    LumvEvent event;
    event.author = reader.getString("author_email");
    // Decided from the e-mail before it is replaced, so an event that has a name but no e-mail
    // still counts as anonymous.
    event.anonymous = event.author.isEmpty();
    if (event.anonymous)
        event.author = kAnonymous;
    event.nick = reader.getString("author_name");
    if (event.nick.isEmpty())
        event.nick = kAnonymous;
    event.repoId = reader.getString("repo_id");
    event.repoName = reader.getString("repo_name");
    event.commitId = reader.getString("commit_id");
    event.opType = reader.getString("op_type");
    event.isV2 = true;
    event.timestamp = secondsFromIsoTime(reader.getString("time"));

    // Fills desc and opDesc through the two pointers from the raw path, names and operation; a
    // trash clean-up's day count is passed as parsed by daysOf.
    translateEventDesc(reader.getString("path"), reader.getString("name"), event.repoName,
                       reader.getString("obj_type"), event.opType,
                       reader.getString("old_repo_name"), reader.getString("old_path"),
                       reader.getString("old_name"), daysOf(reader), &event.desc, &event.opDesc);
    return event;
}

std::vector<LumvEvent> LumvEvent::listFromJSON(const json_t *array)
{
    std::vector<LumvEvent> events;
    // A non-array has size 0, so the result is then an empty vector.
    for (size_t i = 0; i < json_array_size(array); ++i)
        events.push_back(fromJSON(json_array_get(array, i)));
    return events;
}

CommitDetails CommitDetails::fromJSON(const json_t *object)
{
    CommitDetails details;
    appendTexts(object, "added_files", &details.addedFiles);
    appendTexts(object, "deleted_files", &details.deletedFiles);
    appendTexts(object, "modified_files", &details.modifiedFiles);
    appendTexts(object, "added_dirs", &details.addedDirs);
    appendTexts(object, "deleted_dirs", &details.deletedDirs);

    const json_t *renamed = json_object_get(object, "renamed_files");
    const size_t count = json_array_size(renamed);
    // Steps by two over the flat list: ["a","b","c"] has count 3, so i=0 gives (a, b) and i=2
    // gives (c, empty), because index 3 is past the end.
    for (size_t i = 0; i < count; i += 2) {
        // json_array_get past the end is null, which reads as empty text.
        details.renamedFiles.emplace_back(
                QString::fromUtf8(json_string_value(json_array_get(renamed, i))),
                QString::fromUtf8(json_string_value(json_array_get(renamed, i + 1))));
    }
    return details;
}

CommitDetails CommitDetails::fromDiffEntries(const GList *entries)
{
    CommitDetails details;
    // Status words are compared exactly and case-sensitively; any other status adds nothing, and
    // "new_name" is read only for "mov".
    for (const GList *it = entries; it; it = it->next) {
        auto *object = G_OBJECT(it->data);
        const QString status = property(object, "status");
        const QString name = property(object, "name");
        if (status == QLatin1String("add"))
            details.addedFiles.push_back(name);
        else if (status == QLatin1String("del"))
            details.deletedFiles.push_back(name);
        else if (status == QLatin1String("mov"))
            details.renamedFiles.emplace_back(name, property(object, "new_name"));
        else if (status == QLatin1String("mod"))
            details.modifiedFiles.push_back(name);
        else if (status == QLatin1String("newdir"))
            details.addedDirs.push_back(name);
        else if (status == QLatin1String("deldir"))
            details.deletedDirs.push_back(name);
    }
    return details;
}

// The path is fixed and relative to the account's server; the account's token goes with the
// request.
GetEventsRequestV2::GetEventsRequestV2(const Account &account, int page, int perPage,
                                       int avatarSize)
    : LumivarApiRequest(account.getAbsoluteUrl("api/v2.1/activities/"), Get, account.token)
{
    setUrlParam("page", QString::number(page));
    setUrlParam("per_page", QString::number(perPage));
    setUrlParam("avatar_size", QString::number(avatarSize));
}

void GetEventsRequestV2::requestSuccess(QNetworkReply &reply)
{
    // The prefix marks this request's log lines; a reply that does not parse ends the slot with no
    // success signal.
    JsonRef json = parseJsonReply(reply, "GetEventsRequestV2: ");
    if (!json)
        return;
    // A reply without "events" gives null here, which listFromJSON turns into an empty list, so
    // success is still emitted.
    emit success(LumvEvent::listFromJSON(json_object_get(json.get(), "events")));
}

// The repo id goes in as one encoded path segment, while the commit id travels as the "commit_id"
// query parameter.
GetCommitDetailsRequest::GetCommitDetailsRequest(const Account &account, const QString &repoId,
                                                 const QString &commitId)
    : LumivarApiRequest(apiUrlForId(account, "api2/repo_history_changes/%1/", repoId), Get,
                        account.token)
{
    setUrlParam("commit_id", commitId);
}

void GetCommitDetailsRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "GetCommitDetailsRequest: ");
    if (!json)
        return;
    // The whole reply object holds the six change arrays.
    emit success(CommitDetails::fromJSON(json.get()));
}

#include "moc_activity-requests.cpp"
