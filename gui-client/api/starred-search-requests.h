/*
 * Lists of files the server picks for the account: starred items (files,
 * folders and whole libraries) and file-search hits.
 *
 * Starred items come in two reply forms: servers from 7.0.0 answer
 * GetStarredFilesRequestV2 (api/v2.1/starred-items/, files, folders and
 * libraries with a display name), older ones GetStarredFilesRequest
 * (api2/starredfiles/, files only, with sizes). Both give StarredItem
 * records.
 *
 * FileSearchRequest gives one page of hits and whether more follow:
 *
 *     auto *request = new FileSearchRequest(account, "report", page, 10, QString(), &repos);
 *     connect(request, &FileSearchRequest::success, this,
 *             [](const std::vector<FileSearchResult> &hits, bool isLoadingMore, bool hasMore)
 * {...});
 *
 * Each hit carries the name of its library as the repository service handed
 * in knows it (empty for a library not in its list, or without a service). Pages count from 1;
 * page 0 sends no page at all (the server's first). isLoadingMore is true
 * for page 2 and later.
 *
 * Readers are lenient: missing members read empty, 0 or false; a starred
 * reply that is not a list gives an empty list; a search reply without
 * "results" fails (HTTP 500). Paths are stored as received; opening one goes
 * through the repository service, which refuses paths leaving the library.
 */
#ifndef TV_CLIENT_STARRED_SEARCH_REQUESTS_H
#define TV_CLIENT_STARRED_SEARCH_REQUESTS_H

#include "account.h"
#include "lumivar-api-request.h"

#include <QMetaType>
#include <QString>

#include <jansson.h>

#include <vector>

class RepoService;

class StarredItem
{
public:
    enum Type { File = 0, Folder = 1, Library = 2 };

    QString repoId;
    QString repoName;
    // Inside the library; "/" for the library itself.
    QString path;
    // Only the older form gives a size.
    qint64 size = 0;
    // Seconds since 1970 UTC.
    qint64 mtime = 0;
    // Display name of the newer form.
    QString objName;
    int type = File;
    bool isV2 = false;

    // objName for the newer form, else the text after the path's last '/'.
    QString name() const;
    bool isFile() const { return type == File; }

    // The older form: "repo_id" (else "repo"), "repo_name", "path", "mtime"
    // and "size" as integers; always a file.
    static StarredItem fromJSON(const json_t *object);
    // The newer form: "is_dir" true makes a folder, or a library at "/";
    // "mtime" is ISO 8601; no size.
    static StarredItem fromJSONV2(const json_t *object);
    static std::vector<StarredItem> listFromJSON(const json_t *array, bool isV2);
};

class FileSearchResult
{
public:
    QString repoId;
    // From the repository service's list; empty when it lacks the library
    // (or the request had no service).
    QString repoName;
    QString name;
    QString oid;
    // Seconds since the epoch, as the server gives them.
    qint64 lastModified = 0;
    // Inside the library.
    QString fullpath;
    qint64 size = 0;
    bool isDir = false;
};

// The two starred-item requests: the same signal, two reply forms.
class StarredItemsRequest : public LumivarApiRequest
{
    Q_OBJECT

signals:
    // Emitted with the starred items (maybe none).
    void success(const std::vector<StarredItem> &starredFiles);

protected:
    StarredItemsRequest(const Account &account, const char *path, bool isV2);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    bool m_isV2;
};

// GET api2/starredfiles/: the whole reply is the list.
class GetStarredFilesRequest : public StarredItemsRequest
{
    Q_OBJECT

public:
    explicit GetStarredFilesRequest(const Account &account);
};

// GET api/v2.1/starred-items/: the list is "starred_item_list".
class GetStarredFilesRequestV2 : public StarredItemsRequest
{
    Q_OBJECT

public:
    explicit GetStarredFilesRequestV2(const Account &account);
};

// GET api2/search/?q=&page=&per_page=[&search_repo=]: one page of names
// holding the keyword, in every library or in one (`repoId` not empty).
// `repos` (none: hits carry no library name) must outlive the request.
class FileSearchRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    FileSearchRequest(const Account &account, const QString &keyword, int page, int perPage,
                      const QString &repoId, const RepoService *repos);

    const QString &keyword() const { return m_keyword; }
    int page() const { return m_page; }

signals:
    // Emitted with the page's hits, whether this page follows earlier ones
    // (page 2 or later) and whether the server has more.
    void success(const std::vector<FileSearchResult> &results, bool isLoadingMore, bool hasMore);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    const RepoService *m_repos;
    QString m_keyword;
    int m_page;
};

Q_DECLARE_METATYPE(StarredItem)
Q_DECLARE_METATYPE(FileSearchResult)

#endif
