// The activities tab against the test server: pages of 25, each shown as
// it arrives; activities of one time across a page boundary and
// activities that slid down a page (a whole page of newcomers too) are
// shown once; a refresh while a page is out, failures of the first and of
// a further page, retry and the signed-out page; a row as painted; the
// details dialog's failure text and its retry from the keyboard, and the
// password asked for an encrypted library.
#include "activities-fixture.h"
#include "activities-tab.h"
#include "brand.h"
#include "event-details-dialog.h"
#include "event-details-model.h"
#include "event-details-view.h"
#include "event-item-delegate.h"
#include "events-list-model.h"
#include "events-list-view.h"
#include "focus-chain.h"
#include "load-more-button.h"
#include "modal-runner.h"
#include "recording-painter.h"
#include "repo-service.h"
#include "text-helpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QUrlQuery>
#include <QUuid>

namespace {

// Waits until the service has answered and the tab shows a result.
bool settled(ActivitiesTab &tab, EventsService *events)
{
    return QTest::qWaitFor(
            [&] {
                return !events->isRefreshing() && tab.currentPage() != ActivitiesTab::LoadingPage;
            },
            15000);
}

// The object names of the activity rows, top to bottom.
QStringList shownNames(ActivitiesTab &tab)
{
    QStringList out;
    EventsListModel *model = tab.listModel();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (const LumvEvent *e = model->eventAt(model->index(row, 0)))
            out.append(e->desc);
    }
    return out;
}

// Clicks "load more" until it is no longer offered (at most `clicks`
// times); false when a page did not come.
bool loadAll(ActivitiesTab &tab, int clicks = 10)
{
    for (int click = 0; click < clicks && tab.loadMoreButton(); ++click) {
        LoadMoreButton *more = tab.loadMoreButton();
        QTest::mouseClick(more->button(), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return tab.loadMoreButton() != more; }, 15000))
            return false;
    }
    return !tab.loadMoreButton();
}

// The page numbers asked for since the log was last cleared.
QStringList pagesAsked(tvtest::TestServer &server)
{
    QStringList pages;
    for (const QJsonValue &request : server.requests("^/api/v2\\.1/activities/$"))
        pages.append(QUrlQuery(request["query"].toString()).queryItemValue("page"));
    return pages;
}

} // namespace

class ActivitiesTabTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_f.start()); }
    void cleanupTestCase() { m_f.stop(); }
    void init()
    {
        m_f.setServerPageSize(0);
        m_f.server().clearFaults();
        QVERIFY(m_f.signIn());
    }

    void pagesFollowTheServer_data();
    void pagesFollowTheServer();
    void nothingLostAtAPageBoundary();
    void pageOfNewcomersKeepsOlderInReach();
    void refreshWhileAPageIsOut();
    void failuresAndRetry_data();
    void failuresAndRetry();
    void failedFurtherPage();
    void signedOutSendsNothing();
    void rowPaintsAvatarAuthorTimeAndDescription();
    void detailsFailureShowsItsText();
    void detailsOfAnEncryptedLibraryAskItsPassword();
    void tabFromTheKeyboard();
    void detailsFromTheKeyboard();

private:
    ActivitiesFixture m_f;
};

void ActivitiesTabTest::pagesFollowTheServer_data()
{
    QTest::addColumn<int>("pageSize"); // the server's own; 0: the 25 asked for
    QTest::addColumn<int>("activities");
    QTest::addColumn<QString>("steps"); // shown after each page, "+" when more are offered

    // clang-format off
    QTest::newRow("fewer than a page")            << 0  << 4  << "4";
    QTest::newRow("one full page, nothing after") << 0  << 25 << "25+ 25";
    QTest::newRow("a short second page")          << 0  << 27 << "25+ 27";
    QTest::newRow("pages of 30, more than asked") << 30 << 31 << "30+ 31";
    // clang-format on
}

void ActivitiesTabTest::pagesFollowTheServer()
{
    QFETCH(int, pageSize);
    QFETCH(int, activities);
    QFETCH(QString, steps);
    m_f.setServerPageSize(pageSize);
    const QString repo = m_f.addLibrary("Docs", 1000000);
    // Every commit one activity, each a minute later.
    for (int i = 1; i < activities; ++i)
        m_f.change(repo, {putOp(QString("f%1.txt").arg(i))}, 1000000 + 60 * i);
    m_f.server().clearLog();

    ActivitiesTab tab(m_f.collaborators());
    tab.show();
    QVERIFY(settled(tab, m_f.events.get()));
    // The first page shows on its own answer.
    QCOMPARE(pagesAsked(m_f.server()), QStringList{"1"});
    QStringList seen;
    while (true) {
        QCOMPARE(tab.currentPage(), int(ActivitiesTab::EventsPage));
        LoadMoreButton *more = tab.loadMoreButton();
        seen.append(QString::number(shownNames(tab).size()) + (more ? "+" : ""));
        if (!more || seen.size() > 5)
            break;
        QVERIFY(more->isVisible());
        QTest::mouseClick(more->button(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return tab.loadMoreButton() != more; }, 15000));
    }
    QCOMPARE(seen.join(' '), steps);
    QCOMPARE(pagesAsked(m_f.server()).size(), seen.size());
    const QStringList names = shownNames(tab);
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), activities);
    // Newest first.
    QCOMPARE(names.first(), activities > 1 ? QString("f%1.txt").arg(activities - 1) : "Docs");
}

void ActivitiesTabTest::nothingLostAtAPageBoundary()
{
    // Newest first: q1 ... q23, three files of one commit, the library's
    // creation. The first page ends inside the one-time group.
    const QString repo = m_f.addLibrary("Docs", 1000000);
    m_f.change(repo, {putOp("p1.txt"), putOp("p2.txt"), putOp("p3.txt")}, 1000100);
    for (int i = 1; i <= 23; ++i)
        m_f.change(repo, {putOp(QString("q%1.txt").arg(i))}, 1000200 + i);

    ActivitiesTab tab(m_f.collaborators());
    tab.show();
    QVERIFY(settled(tab, m_f.events.get()));
    QCOMPARE(shownNames(tab).size(), 25);
    // Something new arrives while the user reads: the older activities
    // slide one page down.
    m_f.change(repo, {putOp("new.txt")}, 1000300);

    QVERIFY(loadAll(tab));
    QStringList names = shownNames(tab);
    QCOMPARE(names.size(), 27);
    QCOMPARE(names.first(), QString("q23.txt"));
    QCOMPARE(names.last(), QString("Docs"));
    names.sort();
    QCOMPARE(names.mid(0, 4), (QStringList{"Docs", "p1.txt", "p2.txt", "p3.txt"}));
    QVERIFY(!names.contains("new.txt"));

    // A refresh starts from the top and shows the newcomer.
    tab.refresh();
    QVERIFY(settled(tab, m_f.events.get()));
    QCOMPARE(shownNames(tab).first(), QString("new.txt"));
}

void ActivitiesTabTest::pageOfNewcomersKeepsOlderInReach()
{
    // 56 activities: the library's creation, 30 files of one commit and 25
    // single changes.
    const QString repo = m_f.addLibrary("Docs", 1000000);
    m_f.change(repo, putOps("old-%1.txt", 30), 1000100);
    for (int i = 1; i <= 25; ++i)
        m_f.change(repo, {putOp(QString("single-%1.txt").arg(i))}, 1000200 + i);

    ActivitiesTab tab(m_f.collaborators());
    tab.show();
    QVERIFY(settled(tab, m_f.events.get()));
    QCOMPARE(shownNames(tab).size(), 25);
    QVERIFY(tab.loadMoreButton());

    // One upload of 25 files while the user reads: every older activity
    // slides a whole page down.
    m_f.change(repo, putOps("upload-%1.txt", 25), 1000500);

    QVERIFY(loadAll(tab));
    const QStringList names = shownNames(tab);
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
    QCOMPARE(names.size(), 56);
    QCOMPARE(names.last(), QString("Docs"));
    QVERIFY(!names.contains("upload-1.txt"));
}

void ActivitiesTabTest::refreshWhileAPageIsOut()
{
    const QString repo = m_f.addLibrary("Docs", 1000000);
    // The first answer is slow; a refresh meanwhile replaces it.
    m_f.server().addFault({{"path", "^/api/v2\\.1/activities/$"}, {"delay", 1.5}, {"count", 1}});
    m_f.server().clearLog();
    QSignalSpy pages(m_f.events.get(), &EventsService::refreshSuccess);
    ActivitiesTab tab(m_f.collaborators());
    tab.show();
    QVERIFY(QTest::qWaitFor([&] { return pagesAsked(m_f.server()).size() == 1; }, 5000));
    m_f.change(repo, {putOp("late.txt")}, 1000100);
    tab.refresh();
    QCOMPARE(tab.currentPage(), int(ActivitiesTab::LoadingPage));
    QVERIFY(settled(tab, m_f.events.get()));
    QCOMPARE(shownNames(tab), (QStringList{"late.txt", "Docs"}));
    // The slow answer never arrives.
    QTest::qWait(2000);
    QCOMPARE(pages.size(), 1);
    QCOMPARE(shownNames(tab), (QStringList{"late.txt", "Docs"}));
}

void ActivitiesTabTest::failuresAndRetry_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("retry");
    QTest::newRow("server error") << 500 << true;
    QTest::newRow("older server") << 404 << false;
}

void ActivitiesTabTest::failuresAndRetry()
{
    QFETCH(int, status);
    QFETCH(bool, retry);
    m_f.addLibrary("Docs", 1000000);
    m_f.server().addFault({{"path", "^/api/v2\\.1/activities/$"}, {"status", status}});
    ActivitiesTab tab(m_f.collaborators());
    tab.show();
    QVERIFY(settled(tab, m_f.events.get()));
    QCOMPARE(tab.currentPage(), int(ActivitiesTab::FailedPage));
    const QString text = tab.failureLabel()->text();
    QCOMPARE(text.contains("href"), retry);
    if (!retry)
        QVERIFY(text.contains(getBrand() + " Server Professional Edition"));

    m_f.server().clearFaults();
    if (retry)
        emit tab.failureLabel()->linkActivated("#");
    else
        tab.refresh();
    QVERIFY(settled(tab, m_f.events.get()));
    QCOMPARE(tab.currentPage(), int(ActivitiesTab::EventsPage));
    QCOMPARE(shownNames(tab), QStringList{"Docs"});
}

void ActivitiesTabTest::failedFurtherPage()
{
    const QString repo = m_f.addLibrary("Docs", 1000000);
    m_f.change(repo, putOps("f%1.txt", 25), 1000100);
    // The second page fails: the first is shown all the same.
    m_f.server().addFault({{"path", "^/api/v2\\.1/activities/$"},
                           {"query", "(^|&)page=2(&|$)"},
                           {"status", 500}});
    ActivitiesTab tab(m_f.collaborators());
    tab.show();
    QVERIFY(settled(tab, m_f.events.get()));
    QCOMPARE(tab.currentPage(), int(ActivitiesTab::EventsPage));
    QCOMPARE(shownNames(tab).size(), 25);

    // Asked for, it fails: the failure text, whose retry starts from the
    // first page.
    QTest::mouseClick(tab.loadMoreButton()->button(), Qt::LeftButton);
    QVERIFY(settled(tab, m_f.events.get()));
    QCOMPARE(tab.currentPage(), int(ActivitiesTab::FailedPage));
    QVERIFY(tab.failureLabel()->text().contains("href"));
    m_f.server().clearFaults();
    m_f.server().clearLog();
    emit tab.failureLabel()->linkActivated("#");
    QVERIFY(settled(tab, m_f.events.get()));
    QCOMPARE(tab.currentPage(), int(ActivitiesTab::EventsPage));
    QCOMPARE(pagesAsked(m_f.server()), QStringList{"1"});
    QVERIFY(loadAll(tab));
    QCOMPARE(shownNames(tab).size(), 26);
}

void ActivitiesTabTest::signedOutSendsNothing()
{
    Account signedOut = m_f.account;
    signedOut.token.clear();
    m_f.accounts()->saveAccount(signedOut);
    m_f.server().clearLog();
    ActivitiesTab tab(m_f.collaborators());
    QCOMPARE(tab.currentPage(), int(ActivitiesTab::LogoutPage));
    QTest::qWait(200);
    QCOMPARE(m_f.server().requests("^/api/v2\\.1/activities/").size(), 0);
}

void ActivitiesTabTest::rowPaintsAvatarAuthorTimeAndDescription()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString repo = m_f.addLibrary("Team Library", now - 7200);
    m_f.change(repo, {putOp("report.txt")}, now - 180);
    ActivitiesTab tab(m_f.collaborators());
    tab.resize(500, 400);
    tab.show();
    QVERIFY(settled(tab, m_f.events.get()));
    const QModelIndex first = tab.listModel()->index(0, 0);
    const LumvEvent *event = tab.listModel()->eventAt(first);
    QVERIFY(event);

    RecordingDevice device(QSize(500, 80));
    QPainter painter(&device);
    QStyleOptionViewItem option;
    option.initFrom(tab.listView());
    option.rect = QRect(0, 0, 500, 80);
    tab.listView()->itemDelegate()->paint(&painter, option, first);
    painter.end();

    // The avatar: a 40 x 40 disc at (10, 10).
    QCOMPARE(int(device.images().size()), 1);
    QCOMPARE(device.images()[0].target.toRect(), QRect(10, 10, 40, 40));
    const QString texts = device.allText();
    QVERIFY2(texts.contains("Ann"), qPrintable(texts)); // author
    QVERIFY2(texts.contains("report.txt"), qPrintable(texts)); // what changed
    QVERIFY2(texts.contains("3 minutes ago"), qPrintable(texts)); // when
    QVERIFY2(texts.contains(event->opDesc.section(' ', 0, 0)), qPrintable(texts));
    QVERIFY2(texts.contains("Team Library"), qPrintable(texts)); // where
    // The author sits right of the avatar, the time at the right edge.
    for (const RecordedText &t : device.texts()) {
        if (t.text == "Ann")
            QCOMPARE(int(t.at.x()), 60);
        if (t.text.contains("minutes ago"))
            QVERIFY(t.at.x() > 300);
    }

    // The load-more placeholder paints nothing.
    EventsListModel model;
    model.addEvents({}, false, true);
    RecordingDevice empty(QSize(500, 80));
    QPainter p2(&empty);
    tab.listView()->itemDelegate()->paint(&p2, option, model.loadMoreIndex());
    p2.end();
    QVERIFY(empty.texts().empty() && empty.images().empty());
}

void ActivitiesTabTest::detailsFailureShowsItsText()
{
    const QString repo = m_f.addLibrary("Docs", 1000000);
    LumvEvent event;
    event.repoId = repo;
    event.commitId = QString(40, 'f'); // the server has no such commit
    EventDetailsDialog dialog(event, m_f.collaborators());
    QCOMPARE(dialog.currentPage(), int(EventDetailsDialog::LoadingPage));
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QVERIFY(QTest::qWaitFor([&] { return dialog.currentPage() == EventDetailsDialog::FailedPage; },
                            15000));
    QVERIFY2(dialog.failureLabel()->text().contains(ApiError::fromHttpError(404).toString()),
             qPrintable(dialog.failureLabel()->text()));
    // The keyboard reaches the retry link, named with the failure; Enter
    // asks again.
    const QStringList chain = tvtest::tabChain(&dialog, dialog.failureLabel());
    QCOMPARE(chain.size(), 1);
    QVERIFY2(chain.first().contains("Failed to get the modification details")
                     && chain.first().contains("retry"),
             qPrintable(chain.first()));
    m_f.server().clearLog();
    QTest::keyClick(dialog.failureLabel(), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor(
            [&] { return m_f.server().requests("^/api2/repo_history_changes/").size() == 1; },
            15000));
    QVERIFY(QTest::qWaitFor([&] { return dialog.currentPage() == EventDetailsDialog::FailedPage; },
                            15000));

    // Retry: a good commit now answers and the list shows.
    const QString commit = m_f.change(repo, {putOp("a.txt")}, 1000100);
    QVERIFY(!commit.isEmpty());
    LumvEvent good = event;
    good.commitId = commit;
    EventDetailsDialog second(good, m_f.collaborators());
    QVERIFY(QTest::qWaitFor([&] { return second.currentPage() == EventDetailsDialog::ListPage; },
                            15000));
    QCOMPARE(second.listModel()->rowCount(), 1);
    QCOMPARE(second.listModel()->fileItemAt(second.listModel()->index(0, 0))->path(),
             QString("a.txt"));
}

void ActivitiesTabTest::detailsOfAnEncryptedLibraryAskItsPassword()
{
    const QString vault = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString commit
            = m_f.server()
                      .addRepo({{"owner", m_f.email},
                                {"name", "Vault"},
                                {"repo_id", vault},
                                {"password", "pw-123456"},
                                {"enc_version", 2},
                                {"tree",
                                 QJsonObject{{"files",
                                              QJsonObject{{"a.txt", "YQ=="}}}}}})["head_commit_id"]
                      .toString();
    QVERIFY(!commit.isEmpty());
    RepoService repos(m_f.accounts(), nullptr);
    QSignalSpy listed(&repos, &RepoService::refreshSuccess);
    repos.refresh(true);
    QVERIFY(listed.wait(15000));
    QVERIFY(repos.getRepo(vault).encrypted);
    ActivitiesCollaborators with = m_f.collaborators();
    with.repos = &repos;
    LumvEvent event;
    event.repoId = vault;
    event.commitId = commit;

    // The server does not hold the password yet; the user gives it, and the
    // changes show. Cancelled, the details close.
    struct Case
    {
        bool giveIt;
    };
    for (const Case &c : {Case{true}, Case{false}}) {
        m_f.server().addFault(
                {{"path", "^/api2/repo_history_changes/"}, {"status", 400}, {"count", 1}});
        QStringList asked;
        setModalRunner([&](QDialog *password) {
            asked.append(password->metaObject()->className());
            if (!c.giveIt) {
                password->reject();
                return password->result();
            }
            password->findChild<QLineEdit *>("mPassword")->setText("pw-123456");
            password->findChild<QPushButton *>("mOkBtn")->click();
            if (!QTest::qWaitFor([&] { return password->result() == QDialog::Accepted; }, 15000))
                qWarning("the server did not take the password");
            return password->result();
        });
        EventDetailsDialog dialog(event, with);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        if (c.giveIt) {
            QVERIFY(QTest::qWaitFor(
                    [&] { return dialog.currentPage() == EventDetailsDialog::ListPage; }, 15000));
            QCOMPARE(dialog.listModel()->rowCount(), 1);
            QCOMPARE(dialog.listModel()->fileItemAt(dialog.listModel()->index(0, 0))->path(),
                     QString("a.txt"));
        } else {
            QVERIFY(finished.wait(15000));
            QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
        }
        setModalRunner(nullptr);
        QCOMPARE(asked, QStringList{"SetRepoPasswordDialog"});
    }
}

void ActivitiesTabTest::tabFromTheKeyboard()
{
    const QString repo = m_f.addLibrary("Docs", 1000000);
    m_f.change(repo, putOps("f%1.txt", 25), 1000100);
    ActivitiesTab tab(m_f.collaborators());
    tab.resize(500, 600);
    tab.show();
    tab.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&tab));
    QVERIFY(settled(tab, m_f.events.get()));
    QVERIFY(tab.loadMoreButton());

    // Tab goes from the list to the load-more row and back; both are named.
    QCOMPARE(tvtest::tabChain(&tab, tab.listView()), (QStringList{"Activities", "Load more"}));

    // Enter on an activity opens its details; Space on the load-more row
    // loads the next page.
    QDialog *opened = nullptr;
    connect(&tab, &ActivitiesTab::detailsDialogOpened, this, [&](QDialog *d) { opened = d; });
    tab.listView()->setFocus();
    tab.listView()->setCurrentIndex(tab.listModel()->index(0, 0));
    QTest::keyClick(tab.listView(), Qt::Key_Return);
    QVERIFY(opened);
    delete opened;
    tab.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&tab));
    LoadMoreButton *more = tab.loadMoreButton();
    more->button()->setFocus();
    QTest::keyClick(more->button(), Qt::Key_Space);
    QVERIFY(QTest::qWaitFor([&] { return tab.loadMoreButton() != more; }, 15000));

    // The failure text's retry link is reached and named too.
    m_f.server().addFault({{"path", "^/api/v2\\.1/activities/$"}, {"status", 500}});
    tab.refresh();
    QVERIFY(settled(tab, m_f.events.get()));
    QCOMPARE(tab.currentPage(), int(ActivitiesTab::FailedPage));
    const QStringList failed = tvtest::tabChain(&tab, tab.failureLabel());
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().contains("retry"), qPrintable(failed.join('|')));
}

void ActivitiesTabTest::detailsFromTheKeyboard()
{
    const QString repo = m_f.addLibrary("Docs", 1000000);
    LumvEvent event;
    event.repoId = repo;
    event.commitId = m_f.change(repo, {putOp("a.txt"), putOp("b.txt")}, 1000100);
    EventDetailsDialog dialog(event, m_f.collaborators());
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QVERIFY(QTest::qWaitFor([&] { return dialog.currentPage() == EventDetailsDialog::ListPage; },
                            15000));
    EventDetailsListView *view = dialog.listView();
    QCOMPARE(tvtest::tabChain(&dialog, view), QStringList{"Changed files and folders"});

    // Enter opens the current entry; the menu key opens the menu of the
    // current entry, wherever the pointer is.
    QSignalSpy open(view, &EventDetailsListView::openFileRequested);
    view->setFocus();
    view->setCurrentIndex(dialog.listModel()->index(1, 0));
    QTest::keyClick(view, Qt::Key_Return);
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.first().at(1).toString(), QString("b.txt"));
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(0, 0),
                              view->viewport()->mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(view->viewport(), &menuKey);
    QVERIFY(view->contextMenu()->isVisible());
    QVERIFY(view->contextItem());
    QCOMPARE(view->contextItem()->path(), QString("b.txt"));
    view->contextMenu()->close();

    // Escape closes the dialog.
    QTest::keyClick(view, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(ActivitiesTabTest)
#include "test_activities_tab.moc"
