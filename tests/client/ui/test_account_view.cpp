// The account row: the menu's entries in order, switching, adding, the
// sort order, and logging out or deleting an account only once the daemon
// dropped its libraries, cleaning that account's cached files.
#include "account-view.h"
#include "main-window-fakes.h"
#include "modal-runner.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

// The account menu as lines: "title [icon]" for submenus, then their
// entries indented, "---" for a separator.
QStringList menuLines(QMenu *menu)
{
    // Each top-level action adds one line, and a separator adds "---"; only one level of submenu
    // is walked, so entries of a deeper menu never show up in the expected lists.
    QStringList lines;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator()) {
            lines.append("---");
            continue;
        }
        // The title comes before the submenu's entries, so an account's heading is followed by its
        // indented entries, in the menu's own order.
        lines.append(action->text());
        if (QMenu *submenu = action->menu()) {
            for (QAction *entry : submenu->actions())
                lines.append("  " + entry->text());
        }
    }
    return lines;
}

// Returns the entry with exactly this text from the submenu of the top-level action at index
// `account`, or null when none matches; the action at that index must carry a submenu.
QAction *entry(QMenu *menu, int account, const QString &text)
{
    QMenu *submenu = menu->actions().at(account)->menu();
    for (QAction *action : submenu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

// Each test gets a freshly opened environment in init() and closes it in cleanup(), so stores,
// daemon tables and event logs do not carry over between tests.
class AccountViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_env.install(); }
    void cleanupTestCase() { m_env.uninstall(); }
    void init() { QVERIFY(m_env.open()); }
    void cleanup()
    {
        // The box answerer captures `this` and is global, so it is cleared before the environment
        // closes; a later test that shows a box must install its own.
        setModalRunner(nullptr);
        m_env.close();
    }

    void showsNoAccount();
    void menuListsAccountsInOrder();
    void switchesAndSignsIn();
    void addingTheFirstAccountOffersTheDefaultLibrary();
    void logoutWaitsForTheDaemon();
    void logoutRefusedKeepsTheAccountSignedIn();
    void deleteRefusedKeepsTheAccount();
    void deleteRemovesAfterTheDaemon();
    void sortOrderAndRefresh();
    void refreshIsAButton();

private:
    // The view is built from the environment's collaborators, so the store, daemon, dialogs and
    // event log it uses are the ones the tests inspect.
    std::unique_ptr<AccountView> makeView()
    {
        return std::make_unique<AccountView>(m_env.collaborators());
    }
    // Answers every box and records its text: questions with "Yes" when
    // `yes`, else with their default button (Enter); other boxes with "OK".
    void answerBoxes(bool yes)
    {
        setModalRunner([this, yes](QDialog *dialog) {
            // Every modal shown while this runner is installed is taken to be a message box.
            auto *box = qobject_cast<QMessageBox *>(dialog);
            m_env.events.append("box: " + box->text());
            // The default button is the starting choice; with `yes` a button labelled "Yes"
            // replaces it, and with no default the first button is clicked.
            QAbstractButton *button = box->defaultButton();
            for (QAbstractButton *candidate : box->buttons()) {
                if (yes && candidate->text() == "Yes")
                    button = candidate;
            }
            (button ? button : box->buttons().constFirst())->click();
            // The runner hands back the dialog's result after the click, as the modal call would
            // have returned it.
            return dialog->result();
        });
    }

    MainWindowEnvironment m_env;
};

void AccountViewTest::showsNoAccount()
{
    auto view = makeView();
    // With an empty store the menu holds only the entry for adding an account.
    QCOMPARE(menuLines(view->accountMenu()), QStringList{"Add an account"});
    QCOMPARE(view->findChild<QLabel *>("mEmail")->text(), QStringLiteral("No account"));
    QCOMPARE(view->findChild<QLabel *>("mServerAddr")->text(), QString());

    // Every control has a name for screen readers and takes the focus.
    for (const char *name :
         {"mAccountBtn", "mSettingsPushButton", "mSortPushButton", "mRefreshLabel"}) {
        auto *widget = view->findChild<QWidget *>(name);
        QVERIFY2(!widget->accessibleName().isEmpty(), name);
        QVERIFY2(widget->focusPolicy() & Qt::TabFocus, name);
    }
    // The round avatar of nobody.
    const QImage round = roundAvatar(QPixmap(":/images/account.png"), 40, 2.0);
    // A 40-point avatar at device pixel ratio 2.0 has 80 by 80 physical pixels.
    QCOMPARE(round.size(), QSize(80, 80));
    QCOMPARE(round.devicePixelRatio(), 2.0);
    // The corner lies outside the circle and stays transparent, while the centre at (40, 40) is
    // fully opaque.
    QCOMPARE(round.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(round.pixelColor(40, 40).alpha(), 255);
}

void AccountViewTest::menuListsAccountsInOrder()
{
    // The older account is saved first and shows as not logged in; its heading uses its contact
    // email, not its login name.
    Account older = MainWindowEnvironment::account("old@x.test", "x.test", false);
    older.accountInfo.contactEmail = "contact@x.test";
    Account current = MainWindowEnvironment::account("me@y.test", "y.test");
    current.accountInfo.name = "Me Myself";
    current.serverInfo.proEdition = true;
    m_env.store->saveAccount(older);
    // The account saved last becomes current and is listed first in the menu.
    m_env.store->saveAccount(current);
    auto view = makeView();

    // A signed-in account offers "Logout" and a signed-out one offers "Login"; the other entries
    // are the same for both.
    QCOMPARE(menuLines(view->accountMenu()),
             (QStringList{"Me Myself (y.test)", "  Choose", "  Account settings", "  Logout",
                          "  Delete", "contact@x.test (x.test), not logged in", "  Choose",
                          "  Account settings", "  Login", "  Delete", "---", "Add an account"}));
    QMenu *menu = view->accountMenu();
    QCOMPARE(menu->actions().at(0)->menu()->defaultAction()->text(), QStringLiteral("Choose"));
    // The heading action carries the account as data, and so does each entry, which is how a
    // triggered action finds its account.
    QCOMPARE(menu->actions().at(0)->data().value<Account>(), current);
    QCOMPARE(entry(menu, 1, "Delete")->data().value<Account>(), older);
    QCOMPARE(view->findChild<QLabel *>("mEmail")->text(), QStringLiteral("Me Myself"));
    const QString server = view->findChild<QLabel *>("mServerAddr")->text();
    QVERIFY(server.contains("href=\"https://y.test\">y.test</a>"));
    QVERIFY(server.contains("pro version"));

    // Only the current account carries the checked icon: compare pictures.
    const QImage checked = QIcon(":/images/account-checked.png").pixmap(16).toImage();
    QCOMPARE(menu->actions().at(0)->icon().pixmap(16).toImage(), checked);
    QVERIFY(menu->actions().at(1)->icon().pixmap(16).toImage() != checked);

    // A name from the server is shown as typed: no markup rendered, no "&"
    // taken for a mnemonic.
    current.accountInfo.name = "<b>Me</b> & I";
    m_env.store->saveAccount(current);
    view->onAccountChanged();
    auto *email = view->findChild<QLabel *>("mEmail");
    QCOMPARE(email->text(), QStringLiteral("<b>Me</b> & I"));
    QCOMPARE(email->textFormat(), Qt::PlainText);
    // The menu doubles "&" so Qt does not take it for a mnemonic, while the label keeps plain text
    // so the markup is not rendered.
    QCOMPARE(view->accountMenu()->actions().at(0)->text(),
             QStringLiteral("<b>Me</b> && I (y.test)"));
}

void AccountViewTest::switchesAndSignsIn()
{
    const Account first = MainWindowEnvironment::account("a@x.test");
    const Account second = MainWindowEnvironment::account("b@y.test", "y.test");
    const Account signedOut = MainWindowEnvironment::account("c@z.test", "z.test", false);
    m_env.store->saveAccount(signedOut);
    m_env.store->saveAccount(first);
    m_env.store->saveAccount(second);
    auto view = makeView();
    // The menu is rebuilt on every change in the store, so row indices below follow the current
    // account: row 0 is always the current one.
    connect(m_env.store.get(), &AccountManager::accountsChanged, view.get(),
            &AccountView::onAccountChanged);

    // The account's own entry, as the mouse releases over it.
    entry(view->accountMenu(), 1, "Choose")->trigger();
    QCOMPARE(m_env.store->currentAccount(), first);
    QVERIFY(view->accountMenu()->actions().at(0)->text().startsWith("a@x.test"));
    // Triggering the submenu's title switches accounts just as its "Choose" entry does.
    view->accountMenu()->actions().at(1)->trigger(); // the submenu's title
    QCOMPARE(m_env.store->currentAccount(), second);

    // A signed-out account signs in instead of switching.
    entry(view->accountMenu(), 2, "Choose")->trigger();
    QCOMPARE(m_env.store->currentAccount(), second);
    QCOMPARE(m_env.events.filter("relogin"), QStringList{"relogin dialog: c@z.test"});
    entry(view->accountMenu(), 2, "Login")->trigger();
    QCOMPARE(m_env.events.filter("relogin").size(), 2);

    entry(view->accountMenu(), 0, "Account settings")->trigger();
    QCOMPARE(m_env.events.filter(QRegularExpression("^dialog:")),
             QStringList{"dialog: account settings b@y.test"});
    // Not from an action: nothing.
    view->toggleAccount();
    view->deleteAccount();
    QVERIFY(m_env.daemon->settle());
    QVERIFY(m_env.daemonAccountCalls().isEmpty());
}

void AccountViewTest::addingTheFirstAccountOffersTheDefaultLibrary()
{
    auto view = makeView();
    m_env.dialogs.signIn = [this] {
        const int n = int(m_env.store->accounts().size());
        m_env.store->saveAccount(MainWindowEnvironment::account(QString("u%1@x.test").arg(n),
                                                                QString("h%1.test").arg(n)));
        return true;
    };
    // The last action is "Add an account"; only when the first account is added is the default
    // library dialog offered as well.
    view->accountMenu()->actions().last()->trigger();
    QCOMPARE(m_env.events.filter(QRegularExpression("^dialog:")),
             (QStringList{"dialog: sign in", "dialog: default library u0@x.test"}));

    m_env.events.clear();
    view->onAccountChanged();
    view->accountMenu()->actions().last()->trigger();
    QCOMPARE(m_env.events.filter(QRegularExpression("^dialog:")), QStringList{"dialog: sign in"});

    m_env.events.clear();
    // A null sign-in counts as cancelled, so no default library dialog follows.
    m_env.dialogs.signIn = nullptr; // cancelled
    view->showAddAccountDialog();
    QCOMPARE(m_env.events.filter(QRegularExpression("^dialog:")), QStringList{"dialog: sign in"});
}

namespace {

// A library of `account` as the daemon records it: the account's server
// and login name.
void addLibraryOf(FakeRepoTreeDaemon &daemon, const Account &account, const QString &id,
                  const QString &name)
{
    tvtest::TableLibrary library;
    library.id = id;
    library.name = name;
    library.worktree = "/home/u/" + id;
    // The daemon ties a library to an account through these server and login properties; the
    // account view relies on them to name the account's libraries.
    library.properties["server-url"] = account.serverUrl.toString();
    library.properties["email"] = account.username;
    library.properties["username"] = account.username;
    daemon.tables.addLibrary(library);
}

} // namespace

void AccountViewTest::logoutWaitsForTheDaemon()
{
    const Account other = MainWindowEnvironment::account("other@x.test");
    const Account current = MainWindowEnvironment::account("me@y.test", "y.test");
    m_env.store->saveAccount(other);
    m_env.store->saveAccount(current);
    auto view = makeView();
    // Holding the token removal keeps the logout pending, which is what leaves the view busy
    // below.
    m_env.daemon->tables.hold("lumivar_remove_repo_tokens_by_account");
    m_env.events.clear();

    // Logging out the other, not the current account: busy, the account
    // menu closed to a second operation meanwhile.
    entry(view->accountMenu(), 1, "Logout")->trigger();
    QVERIFY(view->isBusy());
    QVERIFY(!view->accountMenu()->isEnabled());
    QVERIFY(!view->findChild<QToolButton *>("mAccountBtn")->isEnabled());
    QTRY_COMPARE(m_env.daemonAccountCalls(), QStringList{"daemon: remove tokens other@x.test"});
    // A second request while the first waits is not taken.
    entry(view->accountMenu(), 1, "Logout")->trigger();
    QVERIFY(m_env.events.isEmpty());

    m_env.daemon->tables.release();
    QTRY_VERIFY(!view->isBusy());
    QVERIFY(view->accountMenu()->isEnabled());
    QCOMPARE(m_env.daemonAccountCalls(), QStringList{"daemon: remove tokens other@x.test"});
    // Once the daemon has answered, the cache is cleaned before the browser windows close.
    QCOMPARE(m_env.events, (QStringList{"browser: clean cache other@x.test",
                                        "browser: close windows other@x.test"}));
    // The logged-out account stays in the store but is no longer valid; the current account is
    // untouched.
    QVERIFY(!m_env.store->accounts().at(1).isValid());
    QCOMPARE(m_env.store->currentAccount(), current);
    QVERIFY(m_env.store->currentAccount().isValid());
}

void AccountViewTest::logoutRefusedKeepsTheAccountSignedIn()
{
    const Account account = MainWindowEnvironment::account("me@y.test", "y.test");
    m_env.store->saveAccount(account);
    addLibraryOf(*m_env.daemon, account, "p", "Photos");
    // The angle brackets check that the box escapes library names, as "Work &lt;2026&gt;" in the
    // first case shows.
    addLibraryOf(*m_env.daemon, account, "w", "Work <2026>");
    // Another account's library on the same server is not named.
    addLibraryOf(*m_env.daemon, MainWindowEnvironment::account("ann@y.test", "y.test"), "a",
                 "Ann's");
    auto view = makeView();
    answerBoxes(false);
    struct Case
    {
        const char *name;
        // The daemon refuses with this, or (empty) does not answer.
        QString refusal;
        QString error;
        QString says;
    };
    // Case one has the daemon refuse the removal, and the box lists the account's libraries. Case
    // two holds the list of libraries, so no names can be read and a general sentence stands in.
    const QList<Case> cases{
            {"refused", "permission denied", "permission denied",
             "These libraries still sync: Photos, Work &lt;2026&gt;"},
            // Queued behind the held list: timed out there, or dropped once
            // the list ran past its own limit (see below).
            {"no answer", QString(), DaemonService::notRunningText(),
             "The libraries of this account still sync."},
    };
    for (const Case &c : cases) {
        m_env.events.clear();
        // An empty refusal holds the library list instead of making the token call fail.
        if (c.refusal.isEmpty())
            m_env.daemon->tables.hold("lumivar_get_repo_list");
        else
            m_env.daemon->tables.fail("lumivar_remove_repo_tokens_by_account", c.refusal);
        QSignalSpy finished(view.get(), &AccountView::accountOperationFinished);
        entry(view->accountMenu(), 0, "Logout")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QVERIFY2(!view->isBusy(), c.name);
        QVERIFY2(m_env.store->currentAccount().isValid(), c.name);
        QVERIFY2(m_env.events.filter("browser:").isEmpty(), c.name);
        const QStringList boxes = m_env.events.filter("box: ");
        QCOMPARE(boxes.size(), 1);
        const QString busy
                = "Failed to remove local repos sync token: " + DaemonService::timedOutText();
        // A held list can end as "not running" or as a timeout, so either error text is accepted
        // in the second case.
        QVERIFY2(boxes[0].contains("Failed to remove local repos sync token: " + c.error)
                         || (c.refusal.isEmpty() && boxes[0].contains(busy)),
                 qPrintable(boxes[0]));
        QVERIFY2(boxes[0].contains(c.says), qPrintable(boxes[0]));
        QVERIFY(boxes[0].contains("You are still logged in"));
        // Each iteration releases the hold, clears the failure and waits until the service answers
        // again, so the next case starts with a responsive daemon.
        m_env.daemon->tables.release();
        m_env.daemon->tables.fail("lumivar_remove_repo_tokens_by_account", QString());
        QTRY_VERIFY(m_env.daemon->service()->isAnswering());
    }
}

void AccountViewTest::deleteRefusedKeepsTheAccount()
{
    const Account account = MainWindowEnvironment::account("me@y.test", "y.test");
    m_env.store->saveAccount(account);
    addLibraryOf(*m_env.daemon, account, "p", "Photos");
    auto view = makeView();

    // "No" is the default and changes nothing.
    answerBoxes(false);
    entry(view->accountMenu(), 0, "Delete")->trigger();
    QVERIFY(m_env.daemon->settle());
    QVERIFY(m_env.daemonAccountCalls().isEmpty());
    QVERIFY(m_env.events.last().contains("Are you sure you want to remove account"));

    // With unsync failing, the account is kept, no library is destroyed and the browser is not
    // asked to clean or close anything.
    m_env.daemon->tables.fail("lumivar_unsync_repos_by_account", "Unknown error");
    answerBoxes(true);
    m_env.events.clear();
    entry(view->accountMenu(), 0, "Delete")->trigger();
    QTRY_VERIFY(!view->isBusy());
    QCOMPARE(m_env.store->accounts().size(), size_t(1));
    QVERIFY(m_env.events.filter("browser:").isEmpty());
    QCOMPARE(m_env.daemon->tables.calls("lumivar_destroy_repo"), 0);
    const QString box = m_env.events.last();
    QVERIFY2(box.contains("Failed to unsync libraries of this account: Unknown error"),
             qPrintable(box));
    // The failure box names the libraries that still sync, as logout does.
    QVERIFY(box.contains("These libraries still sync: Photos"));
    QVERIFY(box.contains("The account was not removed."));
}

void AccountViewTest::deleteRemovesAfterTheDaemon()
{
    const Account other = MainWindowEnvironment::account("other@x.test");
    const Account current = MainWindowEnvironment::account("me@y.test", "y.test");
    m_env.store->saveAccount(other);
    m_env.store->saveAccount(current);
    auto view = makeView();
    answerBoxes(true);
    m_env.events.clear();

    entry(view->accountMenu(), 0, "Delete")->trigger();
    QTRY_COMPARE(m_env.store->accounts().size(), size_t(1));
    QCOMPARE(m_env.daemonAccountCalls(), QStringList{"daemon: unsync me@y.test"});
    const QStringList asked = m_env.events.filter(QRegularExpression("^browser:"));
    // Deletion closes the windows first and then cleans the cache, which is the reverse of the
    // order after logout.
    QCOMPARE(asked,
             (QStringList{"browser: close windows me@y.test", "browser: clean cache me@y.test"}));
    // The other account takes over (it signs in by itself and has a token).
    QCOMPARE(m_env.store->currentAccount(), other);
}

void AccountViewTest::sortOrderAndRefresh()
{
    // The value 7 matches neither sort entry, so neither entry shows the checked icon.
    m_env.settings.setRepoSortOrder(7); // neither entry is checked
    auto view = makeView();
    QMenu *sort = view->sortMenu();
    // Entry 0 is a disabled title and entry 1 a separator; entries 2 and 3 stand for sort orders 0
    // and 1.
    QCOMPARE(sort->actions().at(0)->text(), QStringLiteral("Sort libraries by"));
    QVERIFY(!sort->actions().at(0)->isEnabled());
    QVERIFY(sort->actions().at(1)->isSeparator());
    const QImage checked = QIcon(":/images/account-checked.png").pixmap(16).toImage();
    QVERIFY(sort->actions().at(2)->icon().pixmap(16).toImage() != checked);
    QVERIFY(sort->actions().at(3)->icon().pixmap(16).toImage() != checked);

    QSignalSpy sorted(view.get(), &AccountView::sortOrderUpdated);
    // Choosing order 1 writes it to the settings under "repo_sort_orders", emits sortOrderUpdated
    // once and moves the check mark to that entry.
    sort->actions().at(3)->trigger();
    QCOMPARE(m_env.settings.repoSortOrder(), 1);
    QCOMPARE(QSettings().value("repo_sort_orders").toInt(), 1);
    QCOMPARE(sorted.size(), 1);
    QCOMPARE(sort->actions().at(3)->icon().pixmap(16).toImage(), checked);
    sort->actions().at(2)->trigger();
    QCOMPARE(m_env.settings.repoSortOrder(), 0);
    QCOMPARE(sort->actions().at(2)->icon().pixmap(16).toImage(), checked);
    QVERIFY(sort->actions().at(3)->icon().pixmap(16).toImage() != checked);

    // The refresh icon from the mouse and from the keyboard; the settings.
    QSignalSpy refresh(view.get(), &AccountView::refresh);
    QSignalSpy settings(view.get(), &AccountView::settingsRequested);
    auto *label = view->findChild<QLabel *>("mRefreshLabel");
    // A mouse press, Return and Space each emit refresh once, giving three emissions.
    QTest::mousePress(label, Qt::LeftButton);
    QTest::keyClick(label, Qt::Key_Return);
    QTest::keyClick(label, Qt::Key_Space);
    QCOMPARE(refresh.size(), 3);
    view->findChild<QPushButton *>("mSettingsPushButton")->click();
    QCOMPARE(settings.size(), 1);
}

// Screen readers meet the refresh icon as a button named "Refresh" that
// their press action triggers; Tab reaches it and Enter, Return and Space
// trigger it, and it shows its highlighted picture while it has the focus.
void AccountViewTest::refreshIsAButton()
{
    auto view = makeView();
    auto *label = view->findChild<QLabel *>("mRefreshLabel");
    auto *sort = view->findChild<QPushButton *>("mSortPushButton");
    QSignalSpy refresh(view.get(), &AccountView::refresh);

    // The label is seen by assistive tools as a focusable button with a press action.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(label);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Button);
    QCOMPARE(accessible->text(QAccessible::Name), QString("Refresh"));
    QVERIFY(accessible->state().focusable);
    QAccessibleActionInterface *actions = accessible->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(refresh.size(), 1);

    // The picture is captured before the label takes focus, so the comparison below shows the
    // highlight that comes with focus.
    const QImage picture = label->pixmap().toImage();
    view->show();
    view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    sort->setFocus();
    // Tab moves from the sort button to the refresh label, so the label follows it in the tab
    // order.
    QTest::keyClick(sort, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), label);
    QVERIFY(label->pixmap().toImage() != picture);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
        QTest::keyClick(QApplication::focusWidget(), key);
    // One accessible press plus Return, Enter and Space makes four emissions in all.
    QCOMPARE(refresh.size(), 4);
    // Another key does nothing.
    QTest::keyClick(label, Qt::Key_A);
    // Any other key leaves the count at four.
    QCOMPARE(refresh.size(), 4);
}

QTEST_MAIN(AccountViewTest)
#include "test_account_view.moc"
