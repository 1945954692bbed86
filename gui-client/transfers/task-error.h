/*
 * The kinds of failure of a file transfer, shared by both levels of a
 * transfer task (FileServerTask and FileNetworkTask). A task's kind, text
 * and HTTP code mean something once it has emitted finished(false).
 */
#ifndef TV_CLIENT_TASK_ERROR_H
#define TV_CLIENT_TASK_ERROR_H

enum class TaskError {
    NoError = 0,
    // A network failure, an HTTP error status, a refused redirect, or a
    // failed web-API request.
    NetworkError = 1,
    // Reading, creating, writing, removing or moving a local file failed.
    FileError = 2,
    Canceled = 3,
};

#endif
