/*
 * Copies the server's download information into clone options field by field, leaving `folder` and
 * `password` at their empty defaults for the caller to set.
 */
#include "repo-clone-options.h"

#include "repo-download-info.h"

RepoCloneOptions cloneOptionsFrom(const RepoDownloadInfo &info)
{
    RepoCloneOptions options;
    options.repoId = info.repoId;
    options.repoVersion = info.repoVersion;
    options.repoName = info.repoName;
    options.token = info.token;
    options.magic = info.magic;
    options.randomKey = info.randomKey;
    options.encVersion = info.encVersion;
    options.email = info.email;
    options.moreInfo = info.moreInfo;
    return options;
}
