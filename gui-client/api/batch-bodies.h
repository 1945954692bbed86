/*
 * The JSON bodies of the web API's batch calls (delete, copy and move
 * several entries of one folder), and the headers that go with them.
 *
 * Bodies are one compact JSON object (no white space) with the members in
 * the order written below; names keep the order given, duplicates
 * included:
 *
 *     {"repo_id":"..","parent_dir":"/a","dirents":["x","y"]}
 *     {"src_repo_id":"..","src_parent_dir":"/a","src_dirents":["x"],
 *      "dst_repo_id":"..","dst_parent_dir":"/b"}
 */
#ifndef TV_CLIENT_BATCH_BODIES_H
#define TV_CLIENT_BATCH_BODIES_H

#include <QByteArray>
#include <QString>
#include <QStringList>

class LumivarApiRequest;

QByteArray batchDeleteBody(const QString &repoId, const QString &parentDir,
                           const QStringList &names);

QByteArray batchCopyMoveBody(const QString &srcRepoId, const QString &srcParentDir,
                             const QStringList &names, const QString &dstRepoId,
                             const QString &dstParentDir);

// Makes `body` the request's body, sent and answered as JSON ("Content-Type"
// and "Accept" both "application/json").
void setJsonBody(LumivarApiRequest *request, const QByteArray &body);

#endif
