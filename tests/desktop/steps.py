"""The user's steps, in order."""

import os

from desktop_driver import Failed, wait_for, text_of

LIBRARY = "Field Notes"
OTHER_LIBRARY = "Recipes"


def run_all(run, d):
    first_run(run, d)
    sign_in(run, d)
    main, tree = library_list(run, d)
    sync_library(run, d, main, tree)


def first_run(run, d):
    dialog = d.wait_window("Tindervale Initialization", 90)
    field = d.wait(root=dialog, role="text", name="Tindervale folder")
    d.replace_text(field, run.home)
    run.shot("choose-folder")
    d.key("Return")
    d.wait_gone("Tindervale Initialization")


def sign_in(run, d):
    dialog = d.wait_window("Add an account", 60)
    server = d.wait(root=dialog, role="combo box", name="Server")
    # The combo box's own field takes the typing.
    d.replace_text(d.wait(root=server, role="text"), run.server.url)
    d.replace_text(d.wait(root=dialog, role="text", name="Email / Username"), run.email)
    password = d.wait(root=dialog, role="password text", name="Password")
    d.focus(password)
    # A password field keeps its text from the accessibility bus; the keys
    # reach the dialog in order, before the Return below.
    d.type(run.password)
    run.shot("sign-in")
    # No button is the dialog's default: the user tabs to "Login".
    login = d.wait(root=dialog, role="push button", name="Login")
    d.tab_to(login)
    d.key("space")
    d.wait_gone("Add an account", 60)


def library_list(run, d):
    main = d.wait_window("Tindervale", 60)
    tree = d.wait(root=main, role="tree", name="Libraries")
    d.wait(root=tree, role="table cell", name=LIBRARY, limit=60)
    d.wait(root=tree, role="table cell", name=OTHER_LIBRARY, limit=60)
    # On the first run the client offers the account's default library a
    # moment after the sign-in; the user skips it.
    offer = d.wait_window("Download Default Library", 60)
    d.press(d.wait(root=offer, role="push button", name="Skip"))
    d.wait_gone("Download Default Library")
    run.shot("library-list")
    return main, tree


def sync_library(run, d, main, tree):
    # The row chosen with the pointer, its menu opened with the keyboard's
    # menu key and the item taken by its mnemonic (a pop-up menu is not in
    # the application's tree; the dialog it opens is).
    row = d.wait(root=tree, role="table cell", name=LIBRARY)
    d.click(row)
    wait_for("the row selected", lambda: d.is_selected(row), 20)
    d.key("Menu")
    d.key("s")
    dialog = d.wait_window('Sync library "%s"' % LIBRARY, 30)
    run.shot("download-dialog")
    d.press(d.wait(root=dialog, role="push button", name="OK"))
    d.wait_gone('Sync library "%s"' % LIBRARY)
    worktree = os.path.join(run.home, "Tindervale", LIBRARY)
    wait_for("the library's files on disk", lambda: os.path.exists(
        os.path.join(worktree, "plans", "garden.md")), 120, 0.5)
    run.shot("library-synced")
    return worktree
