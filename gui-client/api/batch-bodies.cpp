/*
 * Builds the JSON bodies of the batch delete and copy/move calls with jansson and serializes each
 * as one compact string. Each builder fills a JsonRef-owned object member by member, and
 * setJsonBody attaches a body to a request together with its JSON headers.
 */
#include "batch-bodies.h"

#include "lumivar-api-request.h"

#include <jansson.h>

#include <cstdlib>

namespace {

json_t *jsonText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // The explicit byte length keeps the whole UTF-8 text instead of stopping at a NUL character.
    return json_stringn(utf8.constData(), size_t(utf8.size()));
}

json_t *jsonTexts(const QStringList &texts)
{
    json_t *array = json_array();
    for (const QString &text : texts)
        json_array_append_new(array, jsonText(text));
    return array;
}

// jansson keeps members in insertion order.
QByteArray compact(const JsonRef &object)
{
    // json_dumps returns a malloc'd string, which must be released with free once copied into the
    // QByteArray.
    char *text = json_dumps(object.get(), JSON_COMPACT);
    const QByteArray body(text);
    free(text);
    return body;
}

} // namespace

QByteArray batchDeleteBody(const QString &repoId, const QString &parentDir,
                           const QStringList &names)
{
    JsonRef object(json_object());
    // json_object_set_new hands each member to the object; freeing the JsonRef frees them all.
    json_object_set_new(object.get(), "repo_id", jsonText(repoId));
    json_object_set_new(object.get(), "parent_dir", jsonText(parentDir));
    json_object_set_new(object.get(), "dirents", jsonTexts(names));
    return compact(object);
}

QByteArray batchCopyMoveBody(const QString &srcRepoId, const QString &srcParentDir,
                             const QStringList &names, const QString &dstRepoId,
                             const QString &dstParentDir)
{
    JsonRef object(json_object());
    json_object_set_new(object.get(), "src_repo_id", jsonText(srcRepoId));
    json_object_set_new(object.get(), "src_parent_dir", jsonText(srcParentDir));
    json_object_set_new(object.get(), "src_dirents", jsonTexts(names));
    json_object_set_new(object.get(), "dst_repo_id", jsonText(dstRepoId));
    json_object_set_new(object.get(), "dst_parent_dir", jsonText(dstParentDir));
    return compact(object);
}

void setJsonBody(LumivarApiRequest *request, const QByteArray &body)
{
    request->setRequestBody(body);
    request->setHeader("Content-Type", "application/json");
    request->setHeader("Accept", "application/json");
}
