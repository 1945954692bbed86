/*
 * RepoCloneOptions: what a library download or clone hands the daemon
 * (LumivarRpcClient::downloadRepo, cloneRepo).
 *
 * Start from the defaults (a value-initialised struct) and set what the call
 * needs, so that a field added later breaks no caller; the server's download
 * information fills most of it:
 *
 *     RepoCloneOptions options = cloneOptionsFrom(info);   // a RepoDownloadInfo
 *     options.folder = parentDir;                   // download: a new folder below
 *     options.password = password;                  // encrypted libraries only
 *     rpc->downloadRepo(options, &error);
 *
 * `token` and `password` are secrets: never logged.
 */
#ifndef TV_CLIENT_REPO_CLONE_OPTIONS_H
#define TV_CLIENT_REPO_CLONE_OPTIONS_H

#include <QString>

class RepoDownloadInfo;

struct RepoCloneOptions
{
    QString repoId;
    // The library's storage format version.
    int repoVersion = 0;
    QString repoName;
    // downloadRepo: the folder a new folder of the library's name is made
    // in; cloneRepo: the folder synced itself.
    QString folder;
    // The library's sync token.
    QString token;
    // An encrypted library's password; empty otherwise.
    QString password;
    // The encrypted library's key material and its version (0: not
    // encrypted).
    QString magic;
    QString randomKey;
    int encVersion = 0;
    // The user name the library is synced as.
    QString email;
    // The download information's JSON object of further values.
    QString moreInfo;
};

// Every field the download information names; `folder` and `password`
// stay empty.
RepoCloneOptions cloneOptionsFrom(const RepoDownloadInfo &info);

#endif
