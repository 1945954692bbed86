"""The user's steps, in order, for desktop_e2e.py: each finds what it needs
on the accessibility bus, acts, waits for what a user would see (or for the
server to have it) and leaves a screenshot."""

import os
from urllib.parse import unquote, urlparse

from desktop_driver import Failed, wait_for, text_of

LIBRARY = "Field Notes"
OTHER_LIBRARY = "Recipes"


def run_all(run, d):
    first_run(run, d)
    sign_in(run, d)
    main, tree = library_list(run, d)
    worktree = sync_library(run, d, main, tree)
    download_tasks(run, d, main)
    edit_synced_file(run, d, worktree)
    sync_errors(run, d, tree, worktree)
    browser = open_file_browser(run, d, tree)
    upload_file(run, d, browser)
    download_file(run, d, browser)
    edit_opened_file(run, d, browser)
    share_link(run, d, browser)
    paste_menu(run, d, browser)
    browser_search(run, d, browser)
    # The browser stays open to the end, as a user leaves it when quitting.
    activities(run, d, main)
    search(run, d, main)
    starred(run, d, main)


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
    # The row's menu, read as a screen reader reads it, twice: each opening
    # is a new menu over the same actions.
    d.select(d.wait(root=tree, role="table cell", name=LIBRARY))
    d.read_menu_twice(lambda: d.key("Menu"), [("Sync this library", True), ("Show details", True)])
    return main, tree


def sync_library(run, d, main, tree):
    # The row chosen with the pointer, its menu opened with the keyboard's
    # menu key and the item taken by its mnemonic once the menu shows (a
    # pop-up menu is not in the application's tree: the driver asks the X
    # server for it; the dialog it opens is in the tree).
    row = d.wait(root=tree, role="table cell", name=LIBRARY)
    before = d.snapshot()
    d.select(row)
    d.menu_key()
    d.key("s")
    dialog = d.wait_window('Sync library "%s"' % LIBRARY, 30, since=before)
    run.shot("download-dialog")
    d.press(d.wait(root=dialog, role="push button", name="OK"))
    d.wait_gone('Sync library "%s"' % LIBRARY)
    worktree = os.path.join(run.home, "Tindervale", LIBRARY)
    wait_for("the library's files on disk", lambda: os.path.exists(
        os.path.join(worktree, "plans", "garden.md")), 120, 0.5)
    run.shot("library-synced")
    # The synced library's menu has more to say.
    d.select(d.wait(root=tree, role="table cell", name=LIBRARY))
    wait_for("the row's menu of a synced library", lambda: (
        "Unsync", True) in d.read_menu(lambda: d.key("Menu")), 30, 1)
    d.read_menu_twice(lambda: d.key("Menu"), [("Open local folder", True), ("Unsync", True)])
    return worktree


def download_tasks(run, d, main):
    """The footer's button opens the download tasks: the library just
    synced is there, done; its menu offers to remove the task."""
    before = d.snapshot()
    d.click_until(d.wait(root=main, role="push button", name="Download tasks"),
                  "the download tasks window", lambda: d.opened_windows("Download tasks", before))
    tasks = d.wait_window("Download tasks", 30, since=before)
    table = d.wait(root=tasks, role="table", limit=30)
    d.wait(root=table, role="table cell", name=LIBRARY, limit=30)
    d.wait(root=table, role="table cell", name="Done", limit=30)
    run.shot("download-tasks")
    # The list is read again every second, which clears its selection: the
    # pointer names the row.
    d.read_menu_twice(lambda: d.right_click(d.wait(root=table, role="table cell", name=LIBRARY)),
                      [("Remove this task", True)])
    d.press(d.wait(root=tasks, role="push button", name="Close"))
    wait_for("the download tasks window to close", lambda: not d.is_showing(tasks), 30)


def server_file(run, repo_id, path):
    files, _ = run.server.tree(repo_id)
    return files.get(path)


def edit_synced_file(run, d, worktree):
    with open(os.path.join(worktree, "notes.txt"), "a") as f:
        f.write("edited on the desktop\n")
    wait_for("the edit on the server", lambda: server_file(
        run, run.library["repo_id"], "notes.txt") == b"first notes\nedited on the desktop\n", 120, 0.5)
    run.shot("edit-reached-server")


def sync_errors(run, d, tree, worktree):
    """A file whose name the library cannot take (it ends in a period) is
    a sync error: the library's menu offers to show the errors, and the
    errors window lists it, with a menu of its own."""
    with open(os.path.join(worktree, "draft."), "w") as f:
        f.write("kept on this machine only\n")
    d.select(d.wait(root=tree, role="table cell", name=LIBRARY))
    wait_for("the library's menu to offer its sync errors", lambda: (
        "Show sync errors", True) in d.read_menu(lambda: d.key("Menu")), 60, 1)
    before = d.snapshot()
    d.choose(lambda: d.key("Menu"), "Show sync errors")
    errors = d.wait_window("File Sync Errors", 30, since=before)
    table = d.wait(root=errors, role="table", name="File sync errors", limit=30)
    d.wait(root=table, role="table cell", name="draft.", limit=60)
    run.shot("sync-errors")
    d.read_menu_twice(lambda: d.right_click(d.wait(root=table, role="table cell", name="draft.")),
                      [("delete", True)])
    # Closing it only hides it.
    d.key("Escape")
    wait_for("the sync errors window to close", lambda: not d.is_showing(errors), 30)


def open_file_browser(run, d, tree):
    row = d.wait(root=tree, role="table cell", name=OTHER_LIBRARY)
    before = d.snapshot()
    d.select(row)
    d.menu_key()
    d.key("o")
    browser = d.wait_window("Cloud File Browser", 30, since=before)
    # The browser names the library it shows.
    d.wait(root=browser, role="label", name=OTHER_LIBRARY, limit=30)
    files = d.wait(root=browser, role="table", name="Files")
    d.wait(root=files, role="table cell", name="soup.txt", limit=60)
    # Every cell reads as it shows: the time and size are texts, not the
    # numbers behind them.
    numbers = [c.name for c in d.find_all(root=files, role="table cell") if c.name.isdigit()]
    if numbers:
        raise Failed("cells of the file list read as bare numbers: %s" % numbers)
    run.shot("file-browser")
    d.select(d.wait(root=files, role="table cell", name="soup.txt"))
    d.read_menu_twice(lambda: d.key("Menu"), [("Save As...", True), ("Rename", True)])
    return browser


def upload_file(run, d, browser):
    local = os.path.join(run.tmp, "shopping-list.txt")
    with open(local, "w") as f:
        f.write("leeks\nbarley\n")
    button = d.wait(root=browser, role="push button", name="Upload files")
    # The button's menu: its first item, "Upload files".
    before = d.snapshot()
    d.open_menu(lambda: d.press(button))
    d.key("Down")
    d.key("Return")
    chooser = d.wait_window("Select a file to upload", 30, since=before)
    d.replace_text(d.wait(root=chooser, role="text", name="File name:"), local)
    run.shot("upload-choose-file")
    d.key("Return")
    d.wait_gone("Select a file to upload")
    wait_for("the upload on the server", lambda: server_file(
        run, run.other["repo_id"], "shopping-list.txt") == b"leeks\nbarley\n", 120, 0.5)
    files = d.wait(root=browser, role="table", name="Files")
    d.wait(root=files, role="table cell", name="shopping-list.txt", limit=60)
    run.shot("uploaded")


def download_file(run, d, browser):
    """Save As of a file the server has: the copy lands where the user says."""
    files = d.wait(root=browser, role="table", name="Files")
    cell = d.wait(root=files, role="table cell", name="soup.txt")
    before = d.snapshot()
    d.select(cell)
    d.menu_key()
    d.key("s")
    chooser = d.wait_window("Enter name of file to save to...", 30, since=before)
    target = os.path.join(run.tmp, "soup-copy.txt")
    d.replace_text(d.wait(root=chooser, role="text", name="File name:"), target)
    run.shot("download-save-as")
    d.key("Return")
    d.wait_gone("Enter name of file to save to...")
    wait_for("the downloaded copy", lambda: read(target) == b"water, salt\n", 120, 0.5)
    run.shot("downloaded")


def edit_opened_file(run, d, browser):
    """A file opened from the browser goes to the desktop's application
    from the file cache; each save of it there reaches the server."""
    files = d.wait(root=browser, role="table", name="Files")
    d.select(d.wait(root=files, role="table cell", name="soup.txt"))
    d.key("Return")
    opened = wait_for("the file handed to the desktop", lambda: opened_files(run), 60)
    copy = opened[-1]
    if os.path.basename(copy) != "soup.txt" or read(copy) != b"water, salt\n":
        raise Failed("the desktop got %r, not the server's soup.txt" % opened)
    # Two saves, as an editor writes them: the second shows the copy is
    # watched again after the first went up.
    for content in (b"water, salt, leeks\n", b"water, salt, leeks\nsimmer an hour\n"):
        with open(copy, "wb") as f:
            f.write(content)
        wait_for("the saved copy on the server", lambda: server_file(
            run, run.other["repo_id"], "soup.txt") == content, 60, 0.5)
    run.shot("edit-uploaded")


def opened_files(run):
    """The local paths the desktop was asked to open, in order."""
    text = read(run.opened_log)
    if not text:
        return []
    return [unquote(urlparse(line).path) if line.startswith("file:") else line
            for line in text.decode().splitlines()]


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def share_link(run, d, browser):
    files = d.wait(root=browser, role="table", name="Files")
    cell = d.wait(root=files, role="table cell", name="soup.txt")
    before = d.snapshot()
    d.select(cell)
    d.menu_key()
    d.key("g")
    dialog = d.wait_window("Share Link", 30, since=before)
    d.press(d.wait(root=dialog, role="push button", name="Generate link"))
    field = d.wait(root=dialog, role="text", name="Share link")
    link = wait_for("the share link", lambda: text_of(field), 60)
    made = run.server.call("GET", "links")["share_links"]
    if not any(m.get("path", "").endswith("soup.txt") for m in made):
        raise Failed("the server has no share link of soup.txt: %s" % made)
    if not any(m.get("token", "\0") in link for m in made):
        raise Failed("the dialog shows %r, none of the server's links %s" % (link, made))
    run.shot("share-link")
    d.focus(field)
    d.key("Escape")
    d.wait_gone("Share Link")


def paste_menu(run, d, browser):
    """With a file copied, the space below the rows offers "Paste" alone; the
    row's menu offers it among the others: one action in two menus."""
    files = d.wait(root=browser, role="table", name="Files")
    d.select(d.wait(root=files, role="table cell", name="soup.txt"))
    d.key("c", modifier="Control_L")
    # The keys and the pointer reach the client in the order sent.
    d.read_menu_twice(lambda: d.right_click(files, (0.5, 0.85)), [("Paste", True)])
    d.select(d.wait(root=files, role="table cell", name="soup.txt"))
    d.read_menu_twice(lambda: d.key("Menu"), [("Copy", True), ("Paste", True)])


def browser_search(run, d, browser):
    """The browser's search shows its hits in place of the folder; a hit's
    menu offers its folder."""
    field = d.wait(root=browser, role="text", name="Search files")
    d.focus(field)
    d.type("soup")
    hits = d.wait(root=browser, role="table", name="Search results", limit=30)
    hit = d.wait(root=hits, role="table cell", name="soup.txt", limit=60)
    run.shot("browser-search")
    d.select(hit)
    d.read_menu_twice(lambda: d.key("Menu"), [("Show in folder", True)])


def show_tab(d, main, name):
    """The main window's tab chosen with the pointer; the tab list takes
    the shown tab's name."""
    tabs = d.wait(root=main, role="page tab list")
    d.click_until(d.wait(root=tabs, role="page tab", name=name), "the %s tab shown" % name,
                  lambda: tabs.name == name)


def refresh(d, main):
    """The header's refresh control: it reloads the tab shown."""
    d.press(d.wait(root=main, role="push button", name="Refresh"))


def activities(run, d, main):
    show_tab(d, main, "Activities")
    refresh(d, main)
    events = d.wait(root=main, role="list", name="Activities")
    # The edit made in the synced folder and the file uploaded in the
    # browser, as the server reports them.
    d.wait(root=events, role="list item", contains="notes.txt", limit=60)
    item = d.wait(root=events, role="list item", contains="shopping-list.txt", limit=60)
    run.shot("activities")
    # An activity's details, and the menu of a file in it.
    before = d.snapshot()
    d.select(item)
    d.key("Return")
    details = d.wait_window("Modification Details", 30, since=before)
    changed = d.wait(root=details, role="list", name="Changed files and folders", limit=60)
    d.select(d.wait(root=changed, role="list item", contains="shopping-list.txt", limit=60))
    d.read_menu_twice(lambda: d.key("Menu"), [("Open", True)])
    d.key("Escape")
    d.wait_gone("Modification Details", 30)


def search(run, d, main):
    show_tab(d, main, "Search")
    field = d.wait(root=main, role="text", name="Search files")
    d.focus(field)
    d.type("agenda")
    hits = d.wait(root=main, role="list", name="Search results")
    hit = d.wait(root=hits, role="list item", name="meeting-agenda.txt", limit=60)
    run.shot("search")
    d.select(hit)
    d.read_menu_twice(lambda: d.key("Menu"), [("Show in folder", True)])


def starred(run, d, main):
    # The client shows stars; the user gives them on the server's web
    # pages, which the control interface stands in for here.
    run.server.call("PUT", "users/" + run.email, {"starred": [
        {"repo_id": run.library["repo_id"], "path": "/plans/garden.md"}]})
    show_tab(d, main, "Starred")
    refresh(d, main)
    stars = d.wait(root=main, role="list", name="Starred files")
    star = d.wait(root=stars, role="list item", name="garden.md", limit=60)
    run.shot("starred")
    d.select(star)
    d.read_menu_twice(lambda: d.key("Menu"), [("Open", True), ("view on Web", True)])
