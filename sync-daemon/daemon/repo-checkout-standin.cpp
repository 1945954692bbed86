// Stand-in for the checkout until the worktree checkout is built: the
// download's stores and branches are complete, the worktree is left as it
// is.
#include "repo-checkout.h"

#include "http-tx-task.h"

#include <glib.h>

int lumv_repo_checkout_new_head (struct HttpTxTask *task, const char *new_head)
{
    g_message ("Checkout of %.10s into the worktree is not available yet.\n", new_head);
    return CHECKOUT_DONE;
}
