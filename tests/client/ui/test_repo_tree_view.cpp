// The library tree view in its tab, against the daemon's tables: the row menu
// by the library's state, the categories each account leaves unfolded,
// and every command as it reaches the daemon, also when the daemon refuses
// it (the refusal is shown and the menu keeps the daemon's state).
#include "main-window-fakes.h"
#include "modal-runner.h"
#include "repo-filter-proxy-model.h"
#include "repo-tree-fakes.h"
#include "repo-tree-model.h"
#include "repo-tree-view.h"
#include "repos-tab.h"
#include "search-bar.h"
#include "test-files.h"

#include <QAbstractButton>
#include <QAction>
#include <QCursor>
#include <QDragMoveEvent>
#include <QFile>
#include <QHelpEvent>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QThreadPool>
#include <QToolTip>

namespace {

// Username of the account saved in init. In the expected menus, rows whose owner equals it get the
// share entries, and rows owned by another user do not.
const QString kMe = QStringLiteral("me@x.test");

// The menu as lines: the texts of the visible actions, "--" per separator.
QStringList viewMenuLines(QMenu *menu)
{
    // Every separator adds "--", whether or not it is visible, so expected lists keep the
    // separators around hidden groups. Hidden actions are skipped. Disabled actions get " (off)"
    // after their text, e.g. "Disable auto sync (off)".
    QStringList lines;
    // The '&' mnemonic markers are stripped from the text, so the expected strings are written
    // without them.
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            lines << "--";
        else if (action->isVisible())
            lines << action->text().remove('&') + (action->isEnabled() ? "" : " (off)");
    }
    return lines;
}

} // namespace

// Qt Test fixture: one environment for the whole run, opened and closed around each test. The fake
// daemon records every command it receives as a string such as "remove sub", and can be told to
// refuse a kind of command. Every modal dialog is answered by the runner that answerDialogs
// installs.
class RepoTreeViewTest : public QObject
{
    Q_OBJECT

private slots:
    // The environment is installed once for the run. Each test then opens it in init and closes it
    // in cleanup.
    void initTestCase() { m_env.install(); }
    void cleanupTestCase() { m_env.uninstall(); }
    void init();
    void cleanup();

    void tabPages();
    void menuFollowsTheLibrarysState_data();
    void menuFollowsTheLibrarysState();
    void noMenuOffRows();
    void tooltipsAndClicksOnTheViewport();
    void syncErrorEntriesAndDiscard();
    void expandedCategoriesPerAccount();
    void unsyncAndItsRefusal();
    void autoSyncRefusalIsShownAndKeepsTheFlag();
    void syncIntervalWritesOnlyAChange();
    void syncNowAndCancelDownload();
    void resyncUnsyncsOnlyOnceTheDownloadIsAccepted();
    void requestsForOtherWindows();
    void dragsTakeOneLocalFile();
    void dropsCopyIntoASyncedLibrary();
    void dropsOnOtherLibrariesAreHandedOn();

private:
    // The environment's collaborators with repoRows swapped for this test's FakeRowSources. A tab
    // built from them therefore reads the global sync flag and the stored sync errors from m_rows,
    // which init must have created first.
    MainWindowCollaborators collaborators()
    {
        MainWindowCollaborators c = m_env.collaborators();
        c.repoRows = m_rows.get();
        return c;
    }
    // A tab showing `repos`; `synced` ids are synced here.
    std::unique_ptr<ReposTab> makeTab(const std::vector<ServerRepo> &repos)
    {
        // The tab is built before the list is emitted, or it would miss refreshSuccess. Daemon
        // state (synced ids, clone tasks) has to be arranged before this call, because the refresh
        // that follows is when the rows read it.
        auto tab = std::make_unique<ReposTab>(collaborators());
        emit m_env.repos.refreshSuccess(repos);
        // Has the fake daemon answer now, so the rows carry the sync states and tasks arranged by
        // the test.
        m_tree->refresh();
        return tab;
    }
    // Selects the library's row under My Libraries (or any category).
    RepoItem *select(ReposTab &tab, const QString &repoId)
    {
        // The first matching row outside Recently Updated wins, because a library can also appear
        // there as a second row with the same id.
        RepoItem *found = nullptr;
        tab.model()->forEachRepoItem([&](RepoItem *item) {
            if (!found && item->repo().id == repoId
                && item->parent() != tab.model()->recentlyUpdatedCategory())
                found = item;
        });
        // Returns nullptr for an unknown id, so callers wrap the call in QVERIFY or dereference
        // only after checking.
        if (!found)
            return nullptr;
        // viewIndex maps the model row to the index the view shows, which goes through the filter
        // proxy.
        const QModelIndex index = tab.model()->viewIndex(found->index());
        // Making the row current selects it, which starts a read of that library's state from the
        // daemon. The settle below lets that read finish before the actions are inspected.
        tab.treeView()->setCurrentIndex(index);
        // The row read afresh.
        m_tree->settle();
        return found;
    }
    // Answers the boxes: "Yes" when m_yes, else "No"/"Cancel"; records
    // "box: TEXT [default]". The interval dialog gets m_interval (< 0:
    // cancelled).
    void answerDialogs()
    {
        // The runner receives each modal dialog in place of exec and returns what exec would: the
        // dialog's result after it was accepted, rejected or a button was clicked.
        setModalRunner([this](QDialog *dialog) {
            // The interval dialog records the value it opened with, e.g. "interval dialog at 60",
            // before it is answered, so tests can check what the current interval read as.
            if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
                m_env.events.append(QStringLiteral("interval dialog at %1").arg(input->intValue()));
                // A negative m_interval rejects the dialog, which stands for the user pressing
                // Cancel.
                if (m_interval < 0) {
                    input->reject();
                } else {
                    input->setIntValue(m_interval);
                    input->accept();
                }
                return dialog->result();
            }
            // Any other dialog is taken to be a QMessageBox. A default button is recorded only for
            // questions, i.e. boxes with more than one button, giving e.g. "box: Are you sure to
            // unsync the library \"sub\"? [Cancel]".
            auto *box = qobject_cast<QMessageBox *>(dialog);
            // Questions name their default button.
            const QString def = box->buttons().size() > 1 && box->defaultButton()
                                        ? " [" + box->defaultButton()->text() + "]"
                                        : QString();
            m_env.events.append("box: " + box->text() + def);
            // The first button is the fallback, and a later button whose text matches the wanted
            // answer replaces it. A single-button notice is therefore closed with its only button
            // whatever m_yes says.
            QAbstractButton *button = box->buttons().constFirst();
            for (QAbstractButton *candidate : box->buttons()) {
                const QString text = candidate->text();
                if ((m_yes && text == "Yes") || (!m_yes && (text == "No" || text == "Cancel")))
                    button = candidate;
            }
            // Clicking the button sets the box's result and closes it, so the result read just
            // after is the answer given.
            button->click();
            return dialog->result();
        });
    }
    // Only the message-box lines. "interval dialog at" and "dialog:" entries in the same event log
    // are left out.
    QStringList boxes() const { return m_env.events.filter(QRegularExpression("^box:")); }
    // Until the commands asked so far and what their answers asked next
    // (a refresh, a row read afresh, a dialog) were answered.
    void answered()
    {
        // Three rounds cover a command, the refresh or row read its answer triggers, and a dialog
        // that read can open. Each round must report success.
        for (int i = 0; i < 3; ++i)
            QVERIFY(m_tree->settle());
    }

    // Owns the fakes (account store, repo service, daemon, dialogs) and the shared event log that
    // every dialog appends to.
    MainWindowEnvironment m_env;
    // The environment's daemon.
    FakeRepoTreeDaemon *m_tree = nullptr;
    // Recreated in init for each test, so a sync flag or stored error set by one test does not
    // reach the next.
    std::unique_ptr<FakeRowSources> m_rows;
    // Answer for the next message box: true clicks "Yes", false clicks "No" or "Cancel". init
    // resets it to true.
    bool m_yes = true;
    // Value typed into the interval dialog. Below zero the dialog is cancelled.
    int m_interval = -1;
};

// Per-test setup. The daemon pointer is taken only after open, since it points into the freshly
// opened environment.
void RepoTreeViewTest::init()
{
    QVERIFY(m_env.open());
    // Clears the remembered expanded categories, which would otherwise carry from one test into
    // the next through QSettings.
    QSettings().remove("RepoTreeView");
    m_tree = m_env.daemon.get();
    m_rows = std::make_unique<FakeRowSources>();
    m_yes = true;
    m_interval = -1;
    // The signed-in account for every test, saved as a pro-edition server before any tab is built.
    Account me = MainWindowEnvironment::account(kMe);
    me.serverInfo.proEdition = true;
    m_env.store->saveAccount(me);
    // Reinstalled each time because cleanup removes the runner.
    answerDialogs();
}

// The modal runner is removed before the environment closes, since its closure refers to this
// fixture's state.
void RepoTreeViewTest::cleanup()
{
    // From here on, dialogs are no longer answered by this fixture.
    setModalRunner(nullptr);
    m_env.close();
}

// The tab's pages follow the account and the list requests: signed out, loading, failed with a
// retry link, and the tree.
void RepoTreeViewTest::tabPages()
{
    // Signed out: the signed-out page, nothing asked of the server.
    m_env.store->removeAccount(m_env.store->currentAccount());
    // Built with no current account, so the tab starts on the signed-out page without asking for a
    // list.
    auto tab = std::make_unique<ReposTab>(collaborators());
    QCOMPARE(tab->currentPage(), int(ReposTab::LogoutPage));
    QVERIFY(tab->searchBar()->isHidden());

    // Signed in: loading with the search bar hidden, then the first load
    // fails: the failed page with its retry link.
    m_env.store->saveAccount(MainWindowEnvironment::account(kMe));
    // Set before the refresh to show that loading clears the search text as well as hiding the
    // bar.
    tab->searchBar()->setText("old");
    tab->refresh();
    QCOMPARE(tab->currentPage(), int(ReposTab::LoadingPage));
    QVERIFY(tab->searchBar()->isHidden());
    // Going to the loading page empties the search text.
    QVERIFY(tab->searchBar()->text().isEmpty());
    emit m_env.repos.refreshFailed(ApiError::fromHttpError(500));
    QCOMPARE(tab->currentPage(), int(ReposTab::FailedPage));
    QVERIFY(tab->failedText()->text().startsWith("Failed to get libraries information<br/>"));
    QVERIFY(tab->failedText()->text().contains(">retry</a>"));
    // Activating the retry link starts a new load, which brings back the loading page.
    emit tab->failedText()->linkActivated("#");
    QCOMPARE(tab->currentPage(), int(ReposTab::LoadingPage));

    // A list shows the tree; a later failure keeps it, and a new list keeps
    // the search text applied.
    emit m_env.repos.refreshSuccess({serverRepo("1", "Docs"), serverRepo("2", "Photos")});
    QCOMPARE(tab->currentPage(), int(ReposTab::TreePage));
    QVERIFY(!tab->searchBar()->isHidden());
    emit m_env.repos.refreshFailed(ApiError::fromHttpError(500));
    QCOMPARE(tab->currentPage(), int(ReposTab::TreePage));
    // The filter ignores surrounding spaces and case: " doc " matches "Docs" and "Old docs" but
    // not "Photos".
    tab->searchBar()->setText(" doc ");
    emit m_env.repos.refreshSuccess(
            {serverRepo("1", "Docs"), serverRepo("2", "Photos"), serverRepo("3", "Old docs")});
    QStringList shown;
    const QModelIndex mine = tab->model()->viewIndex(tab->model()->myLibrariesCategory()->index());
    for (int row = 0; row < tab->proxy()->rowCount(mine); ++row)
        shown << tab->proxy()->index(row, 0, mine).data().toString();
    // Sorted so the check is about which rows the proxy shows, not their order.
    shown.sort();
    QCOMPARE(shown, (QStringList{"Docs", "Old docs"}));
    // A search unfolds the category holding the matches.
    QVERIFY(tab->treeView()->isExpanded(mine));
}

// Each row is a library state (synced here, clone task, type, owner, global sync flag) and the
// menu lines viewMenuLines should produce for it.
void RepoTreeViewTest::menuFollowsTheLibrarysState_data()
{
    QTest::addColumn<bool>("synced");
    QTest::addColumn<QString>("task");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<bool>("globalSync");
    QTest::addColumn<QStringList>("menu");

    // The share entries come with a separator on each side. They appear in the rows owned by kMe;
    // the rows owned by someone else do not list them.
    const QStringList share{"--", "Share to user", "Share to group", "--"};
    const QStringList web{"View on cloud", "Open cloud file browser"};
    // clang-format off
    QTest::newRow("not synced, no task")
            << false << "" << "repo" << kMe << true
            << (QStringList{"Sync this library"} + web + share + QStringList{"Show details"});
    // A running download drops "Sync this library" and adds "Cancel download". A failed one offers
    // both, so it can be retried or cancelled.
    QTest::newRow("being downloaded")
            << false << "fetch" << "repo" << kMe << true
            << (web + share + QStringList{"Show details", "Cancel download"});
    QTest::newRow("failed download")
            << false << "error" << "repo" << kMe << true
            << (QStringList{"Sync this library"} + web + share
                + QStringList{"Show details", "Cancel download"});
    QTest::newRow("shared with me by another")
            << false << "" << "srepo" << "boss@x.test" << true
            << (QStringList{"Sync this library"} + web
                + QStringList{"Leave share", "Show details"});
    QTest::newRow("synced, own")
            << true << "" << "repo" << kMe << true
            << (QStringList{"Open local folder"} + web + share
                + QStringList{"--", "Disable auto sync", "Sync now", "Set sync Interval", "--",
                              "Show details", "Unsync", "Resync this library"});
    // With global sync off, the auto-sync toggle is listed but disabled. This row is also owned by
    // someone else, so it has no share entries.
    QTest::newRow("synced, global sync off")
            << true << "" << "repo" << "boss@x.test" << false
            << (QStringList{"Open local folder"} + web
                + QStringList{"--", "Disable auto sync (off)", "Sync now", "Set sync Interval",
                              "--", "Show details", "Unsync", "Resync this library"});
    // clang-format on
}

// Builds the library in the row's state, opens its menu and compares the lines. Every visible
// entry must also carry a non-empty icon.
void RepoTreeViewTest::menuFollowsTheLibrarysState()
{
    QFETCH(bool, synced);
    QFETCH(QString, task);
    QFETCH(QString, type);
    QFETCH(QString, owner);
    QFETCH(bool, globalSync);
    QFETCH(QStringList, menu);

    // Daemon state and the global flag are arranged before makeTab, because the row reads them
    // when the tab refreshes.
    ServerRepo repo = serverRepo("id-1", "Docs", type);
    repo.owner = owner;
    if (synced)
        m_tree->sync("id-1");
    if (!task.isEmpty())
        m_tree->addCloneTask("id-1", task);
    // The global sync flag decides whether the auto-sync toggle is enabled.
    m_rows->sync = globalSync;
    // A tab holding only this library.
    auto tab = makeTab({repo});
    RepoItem *item = select(*tab, "id-1");
    QVERIFY(item);
    // prepareContextMenu hands back a menu the caller owns, so it is kept in a unique_ptr and
    // freed with it.
    std::unique_ptr<QMenu> shown(tab->treeView()->prepareContextMenu(item));
    QCOMPARE(viewMenuLines(shown.get()), menu);
    // Preparing the menu also leaves the row's library as the view's selected repo.
    QCOMPARE(tab->treeView()->selectedRepo().id, QStringLiteral("id-1"));
    // Every entry shows its picture (a missing resource gives an empty one).
    for (QAction *action : shown->actions())
        if (!action->isSeparator() && action->isVisible())
            QVERIFY2(!action->icon().pixmap(16).isNull(), qPrintable(action->text()));
}

// The view offers no menu on rows that are not libraries, and its row actions stay off while
// nothing is selected.
void RepoTreeViewTest::noMenuOffRows()
{
    auto tab = makeTab({serverRepo("id-1", "Docs")});
    RepoTreeView *view = tab->treeView();
    tab->resize(300, 600);
    tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
    // A category row and the empty space below the rows get no menu.
    for (const QPoint &pos : {view->visualRect(view->model()->index(0, 0)).center(),
                              QPoint(10, view->viewport()->height() - 2)}) {
        // Two targets: index(0, 0) is the first category row, and a point 2 pixels above the
        // viewport's bottom lies below the single library in a 600-pixel-high tab.
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(view->viewport(), &event);
        // A menu shown by the view would be its child, so none being found means no menu was
        // opened.
        QVERIFY(!view->findChild<QMenu *>());
    }
    // Without a selection the row actions are off.
    view->clearSelection();
    // With the selection cleared, both sync and unsync are disabled.
    QVERIFY(!view->syncRepoAction()->isEnabled());
    QVERIFY(!view->unsyncAction()->isEnabled());
}

// Tooltips, clicks and the sticky category header are all resolved from the position the event
// carries.
void RepoTreeViewTest::tooltipsAndClicksOnTheViewport()
{
    // The view answers for the row under the pointer, wherever the event
    // says it is.
    std::vector<ServerRepo> list;
    // Twelve libraries, so that My Libraries, once unfolded, is taller than the 400-pixel tab and
    // can be scrolled past.
    for (int i = 0; i < 12; ++i)
        list.push_back(
                serverRepo(QString("l%1").arg(i), QString("Lib %1").arg(i), "repo", 100 - i));
    // A group whose name holds markup, to check the tooltip shows it escaped and not rendered.
    list.push_back(groupRepo("g", "Group Lib", 7, "<b>Team</b>"));
    m_tree->sync("l0");
    auto tab = makeTab(list);
    RepoTreeView *view = tab->treeView();
    RepoTreeModel *model = tab->model();
    tab->resize(300, 400);
    tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
    QWidget *viewport = view->viewport();
    // Moves the real cursor and reports whether it landed there. Where the cursor cannot be moved,
    // the checks depending on it fail rather than pass by chance.
    auto pointAt = [&](const QPoint &pos) {
        QCursor::setPos(viewport->mapToGlobal(pos));
        return QCursor::pos() == viewport->mapToGlobal(pos);
    };
    // Sends a tooltip event at the row's centre and returns the text shown. Returns an empty
    // string when no tooltip appeared, and "<no pointer>" when the cursor could not be placed.
    auto toolTipAt = [&](const QModelIndex &index) {
        // Hiding any earlier tooltip first means a stale one cannot satisfy the check.
        QToolTip::hideText();
        const QPoint pos = view->visualRect(index).center();
        if (!pointAt(pos))
            return QStringLiteral("<no pointer>");
        QHelpEvent help(QEvent::ToolTip, pos, viewport->mapToGlobal(pos));
        QApplication::sendEvent(viewport, &help);
        // QToolTip reports the text as shown, so plain texts are compared through
        // Qt::convertFromPlainText.
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };

    // Tooltips: a category's name; a library's state; a group's name as
    // written, markup and all.
    const QModelIndex recent = model->viewIndex(model->recentlyUpdatedCategory()->index());
    // Recently Updated starts unfolded for a new account, so its rows are visible for the next
    // check.
    QCOMPARE(toolTipAt(recent), Qt::convertFromPlainText("Recently Updated"));
    view->expand(recent);
    RepoItem *l0 = nullptr;
    // l0 is found among Recently Updated's children because that category is the one unfolded.
    for (int row = 0; row < model->recentlyUpdatedCategory()->rowCount(); ++row) {
        auto *item = static_cast<RepoItem *>(model->recentlyUpdatedCategory()->child(row));
        if (item->repo().id == "l0")
            l0 = item;
    }
    QVERIFY(l0);
    // Retried, since the row's state tooltip can depend on a daemon read that has not arrived yet.
    QTRY_COMPARE(toolTipAt(model->viewIndex(l0->index())),
                 Qt::convertFromPlainText("synchronized"));
    view->collapse(recent);
    const QModelIndex groups = model->viewIndex(model->sharedWithGroupsCategory()->index());
    view->expand(groups);
    // The group is the first row under Shared with groups, and its tooltip carries "<b>Team</b>"
    // escaped.
    const QString team = toolTipAt(view->model()->index(0, 0, groups));
    QVERIFY2(team.contains("&lt;b&gt;Team&lt;/b&gt;"), qPrintable(team));
    view->collapse(groups);

    // A click below the rows keeps the selection.
    RepoItem *selected = select(*tab, "l3");
    QVERIFY(selected);
    const QModelIndex current = view->currentIndex();
    // Folding the selected row's category leaves empty viewport below the last row.
    view->collapse(current.parent());
    const QPoint below(10, viewport->height() - 3);
    // Confirms the point really lies under no row before clicking there.
    QVERIFY(!view->indexAt(below).isValid());
    QVERIFY(pointAt(below));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, below);
    QCOMPARE(view->currentIndex(), current);
    QCOMPARE(view->selectionModel()->selectedIndexes().value(0), current);

    // The sticky header: My Libraries scrolled past, its header painted over
    // the top; a click there folds the category, not remembered, and
    // selects nothing.
    const QModelIndex mine = model->viewIndex(model->myLibrariesCategory()->index());
    // Unfolded with the second argument true, which puts "My Libraries" in the remembered set
    // checked next.
    view->expandIndex(mine, true);
    QVERIFY(view->expandedCategories().contains("My Libraries"));
    const QModelIndex fifth = view->model()->index(4, 0, mine);
    // Placing the fifth library at the top scrolls the category's own row out of view. The header
    // is then painted over the top.
    view->scrollTo(fifth, QAbstractItemView::PositionAtTop);
    QTRY_COMPARE(view->indexAt(QPoint(0, 0)).parent(), mine);
    QVERIFY(model->categoryRowHeight() > 0);
    // The middle of the painted header, one category row high, measured from the viewport's top.
    const QPoint header(20, model->categoryRowHeight() / 2);
    QVERIFY(pointAt(header));
    // A press alone does not fold. The fold happens on release.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, header);
    QVERIFY(view->isExpanded(mine));
    // Releasing over the header folds My Libraries.
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, header);
    QVERIFY(!view->isExpanded(mine));
    // A fold from the sticky header is not remembered, and the current row stays the same.
    QVERIFY(view->expandedCategories().contains("My Libraries"));
    QCOMPARE(view->currentIndex(), current);
}

// "Show sync errors" and "Discard sync errors" depend on both the library's sync state and a
// stored error.
void RepoTreeViewTest::syncErrorEntriesAndDiscard()
{
    m_tree->sync("ok");
    // "Permission denied on server".
    m_tree->sync("bad", "error", 10);
    // Both libraries get a stored error, so only the daemon's sync state tells their menus apart.
    m_rows->errors.insert("ok", 30);
    m_rows->errors.insert("bad", 30);
    auto tab = makeTab({serverRepo("ok", "Done"), serverRepo("bad", "Failing")});
    RepoTreeView *view = tab->treeView();

    // In state error the entries are not offered; in state done with a
    // stored error both are.
    std::unique_ptr<QMenu> menu(view->prepareContextMenu(select(*tab, "bad")));
    // "bad" is in state error, so the entries are missing even though an error is stored for it.
    QVERIFY(!viewMenuLines(menu.get()).contains("Show sync errors"));
    // For "ok" the two entries end the menu, hence the last two lines.
    menu.reset(view->prepareContextMenu(select(*tab, "ok")));
    QCOMPARE(viewMenuLines(menu.get()).mid(viewMenuLines(menu.get()).size() - 2),
             (QStringList{"Show sync errors", "Discard sync errors"}));

    QSignalSpy errors(view, &RepoTreeView::syncErrorsRequested);
    // Showing errors is handed on as a signal, emitted once per trigger.
    view->showSyncErrorsAction()->trigger();
    QCOMPARE(errors.size(), 1);
    // Discarding removes the stored error for "ok" and hides both entries at once.
    view->discardSyncErrorsAction()->trigger();
    QVERIFY(!m_rows->errors.contains("ok"));
    QVERIFY(!view->showSyncErrorsAction()->isVisible());
    QVERIFY(!view->discardSyncErrorsAction()->isVisible());
}

// Remembered unfolded categories are stored per account, restored on return, and left unchanged by
// a search.
void RepoTreeViewTest::expandedCategoriesPerAccount()
{
    ServerRepo group = groupRepo("g-1", "Team files", 7, "Team");
    auto tab = makeTab({serverRepo("id-1", "Docs"), group});
    RepoTreeView *view = tab->treeView();
    RepoTreeModel *model = tab->model();
    // True when the category's row is unfolded in the view.
    auto expanded = [&](QStandardItem *category) {
        return view->isExpanded(model->viewIndex(category->index()));
    };
    // A new account starts with only Recently Updated unfolded.
    QVERIFY(expanded(model->recentlyUpdatedCategory()));
    QVERIFY(!expanded(model->myLibrariesCategory()));

    // The user folds Recently Updated, unfolds My Libraries and a group.
    auto click = [&](QStandardItem *category) {
        // A click on a category row toggles it and records the change for the current account.
        view->onItemClicked(model->viewIndex(category->index()));
    };
    click(model->recentlyUpdatedCategory());
    click(model->myLibrariesCategory());
    click(model->sharedWithGroupsCategory());
    // Group rows sit under Shared with groups and are remembered by their own name, here "Team".
    click(model->sharedWithGroupsCategory()->child(0));
    QCOMPARE(view->expandedCategories(),
             (QSet<QString>{"My Libraries", "Shared with groups", "Team"}));

    // Another account starts afresh; coming back restores the first one's.
    Account other = MainWindowEnvironment::account("other@x.test", "b.example.org");
    // Saving another account makes it current. The next list then belongs to it and starts from
    // the default state.
    m_env.store->saveAccount(other);
    // The new list arrives while the other account is current, so the tab reloads that account's
    // set.
    emit m_env.repos.refreshSuccess({serverRepo("id-2", "Other"), group});
    // The default set holds only "Recently Updated".
    QCOMPARE(view->expandedCategories(), QSet<QString>{"Recently Updated"});
    QVERIFY(!expanded(model->myLibrariesCategory()));

    m_env.store->saveAccount(MainWindowEnvironment::account(kMe));
    emit m_env.repos.refreshSuccess({serverRepo("id-1", "Docs"), group});
    QVERIFY(!expanded(model->recentlyUpdatedCategory()));
    QVERIFY(expanded(model->myLibrariesCategory()));
    QVERIFY(expanded(model->sharedWithGroupsCategory()->child(0)));

    // A search unfolds everything without changing what is remembered;
    // clearing it folds back.
    tab->searchBar()->setText("  docs ");
    // The search unfolds even Recently Updated, which kMe had folded.
    QVERIFY(expanded(model->recentlyUpdatedCategory()));
    tab->searchBar()->clear();
    QVERIFY(!expanded(model->recentlyUpdatedCategory()));
    QVERIFY(view->expandedCategories().contains("Team"));
}

// Unsync asks first, sends "remove" only after "Yes", and drops the synced sub-folder record only
// when the daemon accepts.
void RepoTreeViewTest::unsyncAndItsRefusal()
{
    ServerRepo sub = serverRepo("sub", "Sub folder");
    sub.parentRepoId = "parent";
    sub.parentPath = "/photos";
    // The repo service needs the account store before it can save a synced sub-folder record.
    m_env.repos.setAccountStore(m_env.store.get());
    // Saved so the test can see the record kept on refusal and removed on success.
    m_env.repos.saveSyncedSubfolder(sub);
    m_tree->sync("sub");
    auto tab = makeTab({sub});
    RepoTreeView *view = tab->treeView();
    QVERIFY(select(*tab, "sub"));

    // "No" asks nothing of the daemon; the question defaults to Cancel.
    m_yes = false;
    // With m_yes false the question's Cancel button is clicked, so no command is sent.
    view->unsyncAction()->trigger();
    answered();
    QVERIFY(m_tree->commands().isEmpty());
    QCOMPARE(boxes(), QStringList{"box: Are you sure to unsync the library \"sub\"? [Cancel]"});

    // A refusal is shown and the synced sub-folder record stays.
    m_yes = true;
    // The daemon rejects "remove" commands until acceptAll.
    m_tree->refuse("remove");
    view->unsyncAction()->trigger();
    answered();
    QCOMPARE(m_tree->commands(), QStringList{"remove sub"});
    QCOMPARE(boxes().last(), QStringLiteral("box: Failed to unsync library \"sub\""));
    // After a refused unsync the record is still there.
    QVERIFY(m_env.repos.getRepo("sub").isValid());

    m_tree->acceptAll();
    view->unsyncAction()->trigger();
    answered();
    // An accepted unsync removes the sub-folder record.
    QVERIFY(!m_env.repos.getRepo("sub").isValid());
    // Retried, because the action turns off only once the row reads the library as no longer
    // synced.
    QTRY_VERIFY(!view->unsyncAction()->isEnabled());
}

// A refused auto-sync change is reported and the toggle keeps the daemon's state. After an
// accepted change the toggle follows the daemon.
void RepoTreeViewTest::autoSyncRefusalIsShownAndKeepsTheFlag()
{
    m_tree->sync("id-1");
    auto tab = makeTab({serverRepo("id-1", "Docs")});
    RepoTreeView *view = tab->treeView();
    QVERIFY(select(*tab, "id-1"));
    QCOMPARE(view->toggleAutoSyncAction()->text(), QStringLiteral("Disable auto sync"));

    // The message given here does not reach the box, which shows "Unknown error".
    m_tree->refuse("set", "no such library");
    view->toggleAutoSyncAction()->trigger();
    answered();
    QCOMPARE(m_tree->commands(), QStringList{"set id-1 auto-sync=false"});
    // The daemon's property calls give no message.
    QCOMPARE(boxes(), QStringList{"box: Failed to change automatic sync of the library "
                                  "\"id-1\":\nUnknown error"});
    // Still "Disable", because the daemon's flag did not change.
    QCOMPARE(view->toggleAutoSyncAction()->text(), QStringLiteral("Disable auto sync"));

    // Accepted: the menu follows what the daemon now says.
    m_tree->acceptAll();
    view->toggleAutoSyncAction()->trigger();
    answered();
    QCOMPARE(m_tree->commands().last(), QStringLiteral("set id-1 auto-sync=false"));
    // Retried until the row reads the new flag from the daemon.
    QTRY_COMPARE(view->toggleAutoSyncAction()->text(), QStringLiteral("Enable auto sync"));
}

// The interval dialog opens at the current value, and a "set" is sent only when the answer
// differs, except that 0 is sent every time.
void RepoTreeViewTest::syncIntervalWritesOnlyAChange()
{
    m_tree->sync("id-1");
    auto tab = makeTab({serverRepo("id-1", "Docs")});
    RepoTreeView *view = tab->treeView();
    QVERIFY(select(*tab, "id-1"));
    // The current interval the dialog should open with.
    m_tree->setProperty("id-1", "sync-interval", "60");

    // One dialog answer and the "set" commands it must produce.
    struct Case
    {
        const char *name;
        int answer;
        QStringList writes;
    };
    // clang-format off
    const QList<Case> cases{
        {"cancelled",         -1, {}},
        {"unchanged",         60, {}},
        {"changed",           90, {"set id-1 sync-interval=90"}},
        {"zero always",        0, {"set id-1 sync-interval=0"}},
        {"zero again",         0, {"set id-1 sync-interval=0"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Clearing the recorded calls makes commands() hold only this case's.
        m_tree->tables.clearCalls();
        m_interval = c.answer;
        view->syncIntervalAction()->trigger();
        answered();
        // The dialog's own line is the last event, so no box followed the answer.
        QVERIFY2(m_env.events.last().startsWith("interval dialog at"), c.name);
        QCOMPARE(m_tree->commands().filter("set"), c.writes);
    }

    // A failed read starts at 0; a refused write is shown.
    m_env.events.clear();
    // With the read refused, the dialog opens at 0, and the write of 30 is then refused too.
    m_tree->refuse("get");
    m_tree->refuse("set", "disk full");
    m_interval = 30;
    view->syncIntervalAction()->trigger();
    answered();
    // The events were cleared above, so the first entry is this dialog.
    QCOMPARE(m_env.events.first(), QStringLiteral("interval dialog at 0"));
    QCOMPARE(boxes(), QStringList{"box: Failed to set the sync interval of the library "
                                  "\"id-1\":\nUnknown error"});
}

// "Sync now" sends one command and marks the row. Cancelling a download shows the daemon's refusal
// or a confirmation.
void RepoTreeViewTest::syncNowAndCancelDownload()
{
    m_tree->sync("id-1");
    m_tree->addCloneTask("id-2", "fetch");
    auto tab = makeTab({serverRepo("id-1", "Docs"), serverRepo("id-2", "New")});
    RepoTreeView *view = tab->treeView();
    RepoItem *docs = select(*tab, "id-1");
    view->syncNowAction()->trigger();
    answered();
    QCOMPARE(m_tree->commands(), QStringList{"sync id-1"});
    // The row keeps the fact that sync now was requested.
    QVERIFY(docs->syncNowClicked());

    QVERIFY(select(*tab, "id-2"));
    QVERIFY(view->cancelDownloadAction()->isEnabled());
    // Refused with a message that the box shows after a blank line.
    m_tree->refuse("cancel", "task is done");
    view->cancelDownloadAction()->trigger();
    answered();
    m_tree->acceptAll();
    view->cancelDownloadAction()->trigger();
    answered();
    // mid(1) skips the earlier "sync id-1": both cancels were sent, the refused one and the
    // accepted one.
    QCOMPARE(m_tree->commands().mid(1), (QStringList{"cancel id-2", "cancel id-2"}));
    QCOMPARE(boxes(), (QStringList{"box: Failed to cancel this task:\n\n task is done",
                                   "box: The download has been canceled"}));
}

// Resync asks first, then runs the download dialog. The unsync is sent only once that dialog is
// accepted, and the download goes on only when the unsync succeeded.
void RepoTreeViewTest::resyncUnsyncsOnlyOnceTheDownloadIsAccepted()
{
    // A library the service lists (a synced sub-folder one, the one kind a
    // test can place in its list).
    ServerRepo docs = serverRepo("id-1", "Docs");
    docs.parentRepoId = "parent";
    docs.parentPath = "/docs";
    m_env.repos.setAccountStore(m_env.store.get());
    m_env.repos.saveSyncedSubfolder(docs);
    m_tree->sync("id-1");
    auto tab = makeTab({docs});
    RepoTreeView *view = tab->treeView();
    QVERIFY(select(*tab, "id-1"));

    // Cancelled download dialog: the library stays synced.
    view->resyncAction()->trigger();
    // The fake dialog records its arguments and, as configured by default, is cancelled, so no
    // command is sent.
    answered();
    QCOMPARE(boxes(), QStringList{"box: Are you sure to resync the library \"Docs\"? [Yes]"});
    // The dialog is given the library name, its folder, and the account.
    QCOMPARE(m_env.events.filter("dialog:"),
             QStringList{"dialog: resync Docs into /home/u/id-1 for me@x.test (by itself)"});
    QVERIFY(m_tree->commands().isEmpty());

    // Accepted, but the daemon refuses the unsync: the download is dropped.
    bool proceeded = true;
    // This dialog runs the step it is handed, with a callback that stores whether the download may
    // continue, and returns that answer.
    m_env.dialogs.resync = [&](const MainWindowDialogs::ResyncStep &step) {
        step([&](bool ok) { proceeded = ok; });
        return proceeded;
    };
    // With the unsync refused, the callback receives false.
    m_tree->refuse("remove");
    view->resyncAction()->trigger();
    answered();
    QCOMPARE(m_tree->commands(), QStringList{"remove id-1"});
    // The download was told not to go on.
    QVERIFY(!proceeded);
    QCOMPARE(boxes().last(), QStringLiteral("box: Failed to unsync library \"Docs\""));

    // Accepted and unsynced: the download goes on.
    m_tree->acceptAll();
    view->resyncAction()->trigger();
    answered();
    // After an accepted unsync the callback receives true. Each attempt that passed the dialog
    // sent one "remove".
    QVERIFY(proceeded);
    QCOMPARE(m_tree->commands(), (QStringList{"remove id-1", "remove id-1"}));
}

// Opening folders, the web file browser, downloads and shares are handed to other parts of the
// program as signals or URL opens.
void RepoTreeViewTest::requestsForOtherWindows()
{
    m_tree->sync("id-1");
    auto tab = makeTab({serverRepo("id-1", "Docs"), serverRepo("id-2", "Cloud only")});
    RepoTreeView *view = tab->treeView();
    QStringList opened;
    // Catches URL opens, so a local folder is recorded instead of being launched.
    view->setUrlOpener([&](const QUrl &url) {
        opened << url.toString();
        return true;
    });
    QSignalSpy download(view, &RepoTreeView::downloadRepoRequested);
    QSignalSpy browser(view, &RepoTreeView::openInFileBrowserRequested);
    QSignalSpy share(view, &RepoTreeView::shareRepoRequested);

    // A double click opens a synced library's folder, else the browser.
    view->onItemDoubleClicked(tab->model()->viewIndex(select(*tab, "id-1")->index()));
    // A synced library opens its worktree folder as a file URL.
    QCOMPARE(opened, QStringList{"file:///home/u/id-1"});
    // A library not synced here goes to the file browser signal instead.
    view->onItemDoubleClicked(tab->model()->viewIndex(select(*tab, "id-2")->index()));
    QCOMPARE(browser.size(), 1);
    QCOMPARE(browser[0][1].value<ServerRepo>().id, QStringLiteral("id-2"));
    // The browser opens at the library's root, "/".
    QCOMPARE(browser[0][2].toString(), QStringLiteral("/"));

    // The selection is still id-2, so the download request is for it, with the current account as
    // the first argument.
    view->syncRepoAction()->trigger();
    QCOMPARE(download.size(), 1);
    QCOMPARE(download[0][0].value<Account>().username, kMe);
    // Share to group is reached through the menu, since that is where the action appears.
    std::unique_ptr<QMenu> menu(view->prepareContextMenu(select(*tab, "id-2")));
    for (QAction *action : menu->actions()) {
        if (action->text() == "Share to group")
            action->trigger();
    }
    QCOMPARE(share.size(), 1);
    // The third argument is true for a group share.
    QCOMPARE(share[0][2].toBool(), true);
}

namespace { } // namespace

// A drag is accepted only for exactly one existing local file. Within the view, a library row is a
// target only away from its edges.
void RepoTreeViewTest::dragsTakeOneLocalFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("a.txt");
    QVERIFY(tvtest::writeFile(file, "a"));
    auto tab = makeTab({serverRepo("id-1", "Docs")});
    RepoTreeView *view = tab->treeView();
    tab->resize(300, 600);
    tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(tab.get()));

    // The URLs of a drag and whether entering the view accepts them.
    struct Case
    {
        const char *name;
        QList<QUrl> urls;
        bool accepted;
    };
    const QList<Case> cases{
            {"one file", {QUrl::fromLocalFile(file)}, true},
            {"two files", {QUrl::fromLocalFile(file), QUrl::fromLocalFile(file)}, false},
            {"a folder", {QUrl::fromLocalFile(dir.path())}, false},
            {"a web link", {QUrl("https://x.test/a.txt")}, false},
            {"a missing file", {QUrl::fromLocalFile(dir.filePath("gone"))}, false},
    };
    // Each case enters at (5, 5). Acceptance is decided by the URLs alone.
    for (const Case &c : cases) {
        QMimeData data;
        data.setUrls(c.urls);
        // The mime data lives on the stack, and the event only points to it.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &enter);
        QCOMPARE(enter.isAccepted(), c.accepted);
    }

    // Inside a library row it is the target; at its edge no row is.
    const QModelIndex row
            = tab->model()->viewIndex(tab->model()->recentlyUpdatedCategory()->child(0)->index());
    // The row is the first library under Recently Updated, the one category unfolded.
    const QRect rect = view->visualRect(row);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    auto move = [&](const QPoint &pos) {
        QDragMoveEvent event(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
        return event.dropAction();
    };
    // At the row's centre the drag is a copy and the row becomes the drop target.
    QCOMPARE(move(rect.center()), Qt::CopyAction);
    QCOMPARE(view->dropTarget(), row);
    // One pixel inside the top edge, no row is the target and the drag is ignored.
    QCOMPARE(move(QPoint(rect.center().x(), rect.top() + 1)), Qt::IgnoreAction);
    QVERIFY(!view->dropTarget().isValid());
    move(rect.center());
    // Leaving the view clears the target set by the move just before.
    QDragLeaveEvent leave;
    QApplication::sendEvent(view->viewport(), &leave);
    QVERIFY(!view->dropTarget().isValid());
}

// A file dropped on a synced library is copied into its worktree root on a worker thread. Each
// copy ends in fileCopyFinished.
void RepoTreeViewTest::dropsCopyIntoASyncedLibrary()
{
    QTemporaryDir worktree;
    QTemporaryDir elsewhere;
    // A library synced into the temporary worktree, so copies land there.
    m_tree->tables.addLibrary({"id-1", "id-1", worktree.path()});
    const ServerRepo docs = serverRepo("id-1", "Docs");
    auto tab = makeTab({docs});
    RepoTreeView *view = tab->treeView();
    // The first argument of each emission says whether the copy succeeded.
    QSignalSpy copied(view, &RepoTreeView::fileCopyFinished);
    const QString source = elsewhere.filePath("notes.txt");
    const QString target = worktree.filePath("notes.txt");

    // A new file is copied into the folder's root.
    QVERIFY(tvtest::writeFile(source, "first"));
    // The target does not exist yet, so no question is asked.
    view->uploadOrCopyFile(docs, source);
    QVERIFY(copied.wait());
    QCOMPARE(tvtest::readFile(target), QByteArray("first"));

    // Over an existing file only after "Yes", the default; "No" keeps it.
    QVERIFY(tvtest::writeFile(source, "second"));
    // The overwrite question defaults to "Yes". Answering "No" leaves the file as it was.
    m_yes = false;
    view->uploadOrCopyFile(docs, source);
    answered();
    QCOMPARE(boxes(), QStringList{"box: Are you sure to overwrite the file \"notes.txt\" [Yes]"});
    // Waits out any copy and delivers its queued results, so an unwanted overwrite would show up
    // in the read below.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(tvtest::readFile(target), QByteArray("first"));
    m_yes = true;
    view->uploadOrCopyFile(docs, source);
    QVERIFY(copied.wait());
    QCOMPARE(tvtest::readFile(target), QByteArray("second"));

    // The file itself is refused.
    m_env.events.clear();
    // Copying the worktree file onto itself is refused before any question.
    view->uploadOrCopyFile(docs, target);
    answered();
    QCOMPARE(boxes(), QStringList{"box: Unable to overwrite file \"notes.txt\" with itself"});

    // A copy that fails keeps the old file and leaves no temporary one.
    m_env.events.clear();
    // A directory as source makes the copy fail while the target already holds "kept".
    QVERIFY(QDir(elsewhere.path()).mkdir("unreadable"));
    QVERIFY(tvtest::writeFile(worktree.filePath("unreadable"), "kept"));
    view->uploadOrCopyFile(docs, elsewhere.filePath("unreadable"));
    QVERIFY(copied.wait());
    // The finished signal reports failure, and the box shows the error.
    QCOMPARE(copied.last().at(0).toBool(), false);
    QCOMPARE(boxes().last(), QStringLiteral("box: copy failed"));
    QCOMPARE(tvtest::readFile(worktree.filePath("unreadable")), QByteArray("kept"));
    // Hidden files are listed too, so a leftover temporary file would show up here.
    QCOMPARE(QDir(worktree.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"notes.txt", "unreadable"}));

    // A copy still running when the view goes reaches nothing of it.
    QVERIFY(tvtest::writeFile(source, QByteArray(8 << 20, 'x')));
    // 8 MiB (8 << 20 = 8388608 bytes), large enough to still be copying when the tab is destroyed.
    // answered() first clears the overwrite question with "Yes".
    view->uploadOrCopyFile(docs, source);
    answered();
    // Destroying the tab while the worker runs.
    tab.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // The copy still completes the file, and delivering its queued results after the view is gone
    // touches nothing of it.
    QCOMPARE(tvtest::readFile(target).size(), 8 << 20);
}

// Drops on libraries not synced here are handed on: an upload request for a writable one, a root
// permission check for a read-only share.
void RepoTreeViewTest::dropsOnOtherLibrariesAreHandedOn()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("a.txt");
    QVERIFY(tvtest::writeFile(file, "a"));
    // Shared by another user with read permission only.
    ServerRepo readonly = serverRepo("ro", "Read only", "srepo");
    readonly.permission = "r";
    readonly.owner = "boss@x.test";
    auto tab = makeTab({serverRepo("cloud", "Cloud only"), readonly});
    RepoTreeView *view = tab->treeView();
    tab->resize(300, 600);
    tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
    // An upload request carries the library and the local file path.
    QSignalSpy upload(view, &RepoTreeView::uploadFileRequested);
    QSignalSpy check(view, &RepoTreeView::rootPermissionCheckRequested);
    // A whole drag: enter, a move onto the row, the drop.
    auto drop = [&](const QModelIndex &index) {
        // Mime data, enter, move and drop all use the same point, as a real drag would.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        const QPoint pos = view->visualRect(index).center();
        QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &enter);
        QDragMoveEvent move(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        QDropEvent event(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    };
    // On a category row neither signal is emitted.
    RepoTreeModel *model = tab->model();
    // On a category row nothing happens.
    drop(model->viewIndex(model->recentlyUpdatedCategory()->index()));
    // Both libraries are found under Recently Updated, the only category unfolded, so their rows
    // are on screen.
    QCOMPARE(upload.size() + check.size(), 0);
    RepoItem *cloud = nullptr;
    RepoItem *ro = nullptr;
    // The rows of the one category unfolded.
    model->forEachRepoItem([&](RepoItem *item) {
        if (item->parent() == model->recentlyUpdatedCategory())
            (item->repo().id == "cloud" ? cloud : ro) = item;
    });
    // Retried, as the upload request may be emitted after the drop returns.
    drop(model->viewIndex(cloud->index()));
    QTRY_COMPARE(upload.size(), 1);
    QCOMPARE(upload[0][1].value<ServerRepo>().id, QStringLiteral("cloud"));
    QCOMPARE(upload[0][2].toString(), file);
    // The read-only share asks for a permission check and sends no upload.
    drop(model->viewIndex(ro->index()));
    QCOMPARE(check.size(), 1);
    QCOMPARE(upload.size(), 1);
}

// Creates the application and runs every private slot as a test. The moc include is needed because
// the Q_OBJECT class is defined in this file.
QTEST_MAIN(RepoTreeViewTest)
#include "test_repo_tree_view.moc"
