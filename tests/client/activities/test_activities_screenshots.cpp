// The activities tab with rows and the load-more row, and the details
// dialog of a commit with every kind of change, shown in a real X server
// and saved under build/screenshots/.
#include "activities-fixture.h"
#include "activities-tab.h"
#include "event-details-dialog.h"
#include "events-list-model.h"
#include "load-more-button.h"
#include "lumivar-proxy-style.h"
#include "screenshot.h"
#include "style-sheets.h"

#include <QApplication>

// QtTest runs the slots in declared order. tabWithRowsAndLoadMore fills m_repo and m_commit, which
// detailsDialog reads, so detailsDialog cannot run on its own.
class ActivitiesScreenshots : public QObject
{
    Q_OBJECT

private slots:
    // The style and style sheet are set application-wide before any widget exists, so the
    // screenshots show the styled look. The single sign-in means both slots share one user and its
    // library.
    void initTestCase()
    {
        QApplication::setStyle(new LumivarProxyStyle);
        QString sheet;
        loadStyleSheets(QStringLiteral("/nonexistent"), &sheet);
        qApp->setStyleSheet(sheet);
        QVERIFY(m_f.start());
        QVERIFY(m_f.signIn());
    }
    void cleanupTestCase() { m_f.stop(); }
    void tabWithRowsAndLoadMore();
    void detailsDialog();

private:
    ActivitiesFixture m_f;
    QString m_repo;
    QString m_commit;
};

void ActivitiesScreenshots::tabWithRowsAndLoadMore()
{
    // Ages are taken from the real clock, so the rows show relative times from five days down to
    // thirty seconds.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    m_repo = m_f.addLibrary("Team Library", now - 5 * 86400);
    // Older activities enough for a second page.
    m_f.change(m_repo, putOps("archive/scan-%1.pdf", 20), now - 4 * 86400);
    m_f.change(m_repo, {putOp("plans/roadmap.txt")}, now - 3 * 86400);
    m_f.change(m_repo, {putOp("budget.xlsx")}, now - 7200);
    m_f.change(m_repo, {putOp("notes.md")}, now - 600);
    // The last commit adds, deletes, renames and modifies, so the details dialog shows each kind
    // of change. Its head id goes to m_commit for detailsDialog.
    m_commit = m_f.server()
                       .control("POST", "/_test/repos/" + m_repo + "/change",
                                QJsonObject{
                                        {"ops", QJsonArray{putOp("summary.pdf"),
                                                           QJsonObject{{"op", "delete"},
                                                                       {"path", "first.txt"}},
                                                           QJsonObject{{"op", "rename"},
                                                                       {"from", "budget.xlsx"},
                                                                       {"to", "budget-2027.xlsx"}},
                                                           putOp("notes.md", "more notes")}},
                                        {"ctime", now - 30},
                                        {"creator_name", m_f.email}})
                       .toObject()["head_commit_id"]
                       .toString();

    ActivitiesTab tab(m_f.collaborators());
    tab.resize(460, 560);
    // Waits up to 15 s for the first page. A non-null loadMoreButton means the server offered
    // more.
    QVERIFY(QTest::qWaitFor([&] { return tab.currentPage() == ActivitiesTab::EventsPage; }, 15000));
    QVERIFY(tab.loadMoreButton());
    tvtest::saveScreenshot(&tab, "tab");
    // The end of the first page, with its "load more" row.
    tab.listView()->scrollToBottom();
    QVERIFY(QTest::qWaitFor([&] { return tab.loadMoreButton()->isVisible(); }, 5000));
    tvtest::saveScreenshot(&tab, "tab-load-more");
}

void ActivitiesScreenshots::detailsDialog()
{
    // Only the library and commit ids are filled in; they are all the dialog needs to fetch the
    // changes.
    LumvEvent event;
    event.repoId = m_repo;
    event.commitId = m_commit;
    EventDetailsDialog dialog(event, m_f.collaborators());
    dialog.resize(420, 320);
    QVERIFY(QTest::qWaitFor([&] { return dialog.currentPage() == EventDetailsDialog::ListPage; },
                            15000));
    tvtest::saveScreenshot(&dialog, "details");

    LumvEvent missing = event;
    // No commit has this id on the server, so the dialog must end on FailedPage, and that page is
    // what the second shot captures.
    missing.commitId = QString(40, 'e');
    EventDetailsDialog failed(missing, m_f.collaborators());
    failed.resize(420, 320);
    QVERIFY(QTest::qWaitFor([&] { return failed.currentPage() == EventDetailsDialog::FailedPage; },
                            15000));
    tvtest::saveScreenshot(&failed, "details-failed");
}

// QTEST_MAIN builds the application object and runs the slots. The moc include supplies the
// Q_OBJECT code for a class declared in this .cpp file.
QTEST_MAIN(ActivitiesScreenshots)
#include "test_activities_screenshots.moc"
