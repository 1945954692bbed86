// The window registry against the test server: one window per account and
// library, raised and moved rather than doubled; windows closed by their
// account's sign-in ending, by an account switch and by the account list,
// and deleted at once at the program's end;
// and the results of one account's library never reaching the window of
// another account on the same library.
#include "account-manager.h"
#include "data-manager-notify.h"
#include "file-browser-manager.h"

#include "browser-fixture.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>

using tvtest::waitForPage;

class FileBrowserManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void oneWindowPerAccountAndLibrary();
    void windowsCloseWithTheirAccount();
    void accountSwitchClosesTheWindows();
    void windowsGoAtOnceAtTheEnd();
    void resultsReachOnlyTheAskingAccount();

private:
    std::unique_ptr<FileBrowserManager> newRegistry();

    tvtest::BrowserFixture m_fx;
    Account m_bob;
    ServerRepo m_other;
};

void FileBrowserManagerTest::initTestCase()
{
    qRegisterMetaType<ApiError>();
    QVERIFY(m_fx.start({{"docs/a.txt", "YQ=="}, {"top.txt", "dA=="}}));
    // The store asks the server about a saved account; news of it replaces
    // the current account's record, which closes every window. Let that
    // happen before any window opens, and keep the record it made.
    QTRY_VERIFY_WITH_TIMEOUT(m_fx.requestCount("^/api2/server-info/$") > 0, 10000);
    QTest::qWait(300);
    m_fx.ann = m_fx.env.store->currentAccount();
    m_bob = Account(m_fx.server.url("/"), "bob@example.test",
                    m_fx.server.addUser("bob@example.test")["api_token"].toString());
    m_other.id = m_fx.addRepo({{"b.txt", "Yg=="}}, QJsonObject());
    m_other.name = "Other";
}

void FileBrowserManagerTest::cleanupTestCase()
{
    m_fx.stop();
}

void FileBrowserManagerTest::init()
{
    if (m_fx.env.store->currentAccount() != m_fx.ann)
        m_fx.env.store->saveAccount(m_fx.ann);
}

std::unique_ptr<FileBrowserManager> FileBrowserManagerTest::newRegistry()
{
    auto registry = std::make_unique<FileBrowserManager>();
    registry->setCollaborators(m_fx.collaborators());
    return registry;
}

void FileBrowserManagerTest::oneWindowPerAccountAndLibrary()
{
    auto registry = newRegistry();
    FileBrowserDialog *window = registry->openOrActivateDialog(m_fx.ann, m_fx.repo, QString());
    QVERIFY(window->isVisible());
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(window->currentPath(), QString("/"));
    QVERIFY(waitForPage(window, FileBrowserDialog::TablePage));

    // Again: the same window, moved to the folder; an empty path leaves it.
    QCOMPARE(registry->openOrActivateDialog(m_fx.ann, m_fx.repo, "docs"), window);
    QCOMPARE(window->currentPath(), QString("/docs/"));
    QCOMPARE(registry->openOrActivateDialog(m_fx.ann, m_fx.repo, QString()), window);
    QCOMPARE(window->currentPath(), QString("/docs/"));
    QCOMPARE(registry->dialogs().size(), 1);

    // Another library, or the same library under another account: windows
    // of their own.
    FileBrowserDialog *other = registry->openOrActivateDialog(m_fx.ann, m_other, "/");
    FileBrowserDialog *bobs = registry->openOrActivateDialog(m_bob, m_fx.repo, "/");
    QVERIFY(other != window && bobs != window && bobs != other);
    QCOMPARE(registry->dialogs().size(), 3);
    QCOMPARE(registry->getDialog(m_bob, m_fx.repo.id), bobs);
    QCOMPARE(registry->getDialog(m_bob, m_other.id), nullptr);

    // Closed by the user: forgotten, and the next open makes a new one.
    QPointer<FileBrowserDialog> closed = window;
    window->close();
    QTRY_VERIFY(closed.isNull());
    QCOMPARE(registry->getDialog(m_fx.ann, m_fx.repo.id), nullptr);
    FileBrowserDialog *again = registry->openOrActivateDialog(m_fx.ann, m_fx.repo, "/");
    QCOMPARE(registry->dialogs().size(), 3);
    QCOMPARE(registry->getDialog(m_fx.ann, m_fx.repo.id), again);

    // The registry's windows go with it.
    QPointer<FileBrowserDialog> left = again;
    registry.reset();
    QVERIFY(left.isNull());
}

void FileBrowserManagerTest::windowsCloseWithTheirAccount()
{
    auto registry = newRegistry();
    registry->followAccounts(m_fx.env.store.get());
    QPointer<FileBrowserDialog> annsOne = registry->openOrActivateDialog(m_fx.ann, m_fx.repo, "/");
    QPointer<FileBrowserDialog> annsTwo = registry->openOrActivateDialog(m_fx.ann, m_other, "/");
    QPointer<FileBrowserDialog> bobs = registry->openOrActivateDialog(m_bob, m_fx.repo, "/");

    // Ann's sign-in ended: her windows close, Bob's stays.
    emit m_fx.env.store->accountAboutToRelogin(m_fx.ann);
    QTRY_VERIFY(annsOne.isNull() && annsTwo.isNull());
    QVERIFY(bobs && bobs->isVisible());
    QCOMPARE(registry->dialogs(), QList<FileBrowserDialog *>{bobs.data()});

    // The account list signs Bob out.
    registry->closeAllDialogByAccount(m_bob);
    QTRY_VERIFY(bobs.isNull());
    QVERIFY(registry->dialogs().isEmpty());
}

void FileBrowserManagerTest::accountSwitchClosesTheWindows()
{
    auto registry = newRegistry();
    registry->followAccounts(m_fx.env.store.get());
    QPointer<FileBrowserDialog> anns = registry->openOrActivateDialog(m_fx.ann, m_fx.repo, "/");
    QVERIFY(waitForPage(anns, FileBrowserDialog::TablePage));

    // Bob becomes the current account: Ann's window closes.
    m_fx.env.store->saveAccount(m_bob);
    QCOMPARE(m_fx.env.store->currentAccount(), m_bob);
    QTRY_VERIFY(anns.isNull());
    QVERIFY(registry->dialogs().isEmpty());
}

void FileBrowserManagerTest::windowsGoAtOnceAtTheEnd()
{
    // At the program's end no event loop runs to delete closed windows:
    // they go at once, and the registry forgets them.
    auto registry = newRegistry();
    QPointer<FileBrowserDialog> window = registry->openOrActivateDialog(m_fx.ann, m_fx.repo, "/");
    QVERIFY(waitForPage(window, FileBrowserDialog::TablePage));
    registry->deleteAllDialogs();
    QVERIFY(window.isNull());
    QVERIFY(registry->dialogs().isEmpty());
}

void FileBrowserManagerTest::resultsReachOnlyTheAskingAccount()
{
    DataManagerNotify anns(m_fx.data.get(), m_fx.ann, m_fx.repo.id);
    DataManagerNotify bobs(m_fx.data.get(), m_bob, m_fx.repo.id);
    QSignalSpy annCreated(&anns, &DataManagerNotify::createDirectorySuccess);
    QSignalSpy bobCreated(&bobs, &DataManagerNotify::createDirectorySuccess);
    QSignalSpy annRemoved(&anns, &DataManagerNotify::removeDirentSuccess);
    QSignalSpy bobRemoved(&bobs, &DataManagerNotify::removeDirentSuccess);

    m_fx.data->createDirectory(m_fx.ann, m_fx.repo.id, "/made-by-ann");
    QVERIFY(annCreated.wait(10000));
    m_fx.data->removeDirent(m_fx.ann, m_fx.repo.id, "/made-by-ann", false);
    QVERIFY(annRemoved.wait(10000));
    QTest::qWait(50);
    QCOMPARE(bobCreated.count(), 0);
    QCOMPARE(bobRemoved.count(), 0);
    QVERIFY(!m_fx.data->resultAccount().isValid());
}

QTEST_MAIN(FileBrowserManagerTest)
#include "test_file_browser_manager.moc"
