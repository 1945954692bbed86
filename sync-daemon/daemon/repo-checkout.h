/*
 * Checkout of a downloaded head commit into a library's worktree.
 *
 * The download (http-download.h) calls lumv_repo_checkout_new_head on its
 * job thread once the head commit and every fs object of its tree are in
 * the local stores. The checkout writes the worktree and its index to match
 * the new head, fetching file content with http_tx_manager_fetch_block, and
 * answers one of the results below; the download then moves the library's
 * branches (done) or ends the task.
 */
#ifndef LUMV_REPO_CHECKOUT_H
#define LUMV_REPO_CHECKOUT_H

struct HttpTxTask;

enum {
    CHECKOUT_DONE = 0,
    CHECKOUT_CANCELED = 1,
    CHECKOUT_FAILED = 2,
    /* A block transfer failed; the task's error is already set. */
    CHECKOUT_BLOCK_FAILED = 3,
    /* A file or folder that must move is held by another program. */
    CHECKOUT_LOCKED_BY_APP = 4,
};

/* Checks the tree of `new_head` out into the worktree of the download
 * `task` (for a clone, task->worktree). One of the results above. */
int lumv_repo_checkout_new_head (struct HttpTxTask *task, const char *new_head);

#endif
