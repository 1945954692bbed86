// The search tab with hits and its load-more row, and the starred tab
// with a file, a folder and a library, shown in a real X server and saved
// under build/screenshots/.
#include "load-more-button.h"
#include "lumivar-proxy-style.h"
#include "screenshot.h"
#include "search-bar.h"
#include "search-result-list-model.h"
#include "search-result-list-view.h"
#include "search-tab.h"
#include "starred-files-tab.h"
#include "starred-search-fixture.h"
#include "style-sheets.h"

#include <QApplication>
#include <QTest>

// Both slots draw a tab against the fixture's test server and save it with tvtest::saveScreenshot,
// and each one relies on the library that initTestCase adds.
class StarredSearchScreenshots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The proxy style and the sheet are applied before any tab is built, so both screenshots
        // are drawn with them.
        QApplication::setStyle(new LumivarProxyStyle);
        QString sheet;
        loadStyleSheets(QStringLiteral("/nonexistent"), &sheet);
        qApp->setStyleSheet(sheet);
        QVERIFY(m_f.start());
        // Version "7.0.0" is the one StarredTabTest expects to send the starred tab to the
        // api/v2.1 starred-items interface.
        QVERIFY(m_f.signIn("ann", "7.0.0"));
        QJsonObject files;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Each name holds "report", so typing that word below matches all eleven. The age grows by
        // 5000 per file, so the mtimes run from 5000 to 55000 seconds before now and the rows show
        // different times.
        int age = 0;
        for (const char *name :
             {"plans/report-2026.pdf", "plans/drafts/report-notes.txt", "report-summary.docx",
              "archive/2025/quarterly-report-with-a-rather-long-name.xlsx", "photos/report.png",
              "report-slides.pptx", "old/report-1.txt", "old/report-2.txt", "old/report-3.txt",
              "old/report-4.txt", "old/report-5.txt"}) {
            age += 5000;
            files.insert(name, QJsonObject{{"content", "cmVwb3J0IHRleHQ="}, {"mtime", now - age}});
        }
        // The array names "reports", the folder that the starred tab stars below; m_docs keeps the
        // returned library id for those stars.
        m_docs = m_f.addLibrary("Team Library", files, QJsonArray{"reports"});
        QVERIFY(m_f.listLibraries());
    }
    void cleanupTestCase() { m_f.stop(); }

    void searchTabWithHits()
    {
        SearchTab tab(m_f.accounts(), m_f.repos.get());
        tab.resize(460, 560);
        tab.show();
        QTest::keyClicks(tab.searchBar(), "report");
        QVERIFY(QTest::qWaitFor([&] { return tab.currentPage() == SearchTab::ResultsPage; },
                                15000));
        QVERIFY(tab.loadMoreButton());
        // Row 1 is made current so the shot shows a selected row next to plain ones.
        tab.listView()->setCurrentIndex(tab.listModel()->index(1, 0));
        QVERIFY(!tvtest::saveScreenshot(&tab, "search").isNull());
    }

    void starredTab()
    {
        // Sends Ann's starred list: a file, the "reports" folder, the library itself ("/") and a
        // second file.
        m_f.server.control(
                "PUT", "/_test/users/" + m_f.account.username,
                QJsonObject{{"starred",
                             QJsonArray{QJsonObject{{"repo_id", m_docs},
                                                    {"path", "/plans/report-2026.pdf"}},
                                        QJsonObject{{"repo_id", m_docs}, {"path", "/reports"}},
                                        QJsonObject{{"repo_id", m_docs}, {"path", "/"}},
                                        QJsonObject{{"repo_id", m_docs},
                                                    {"path", "/report-summary.docx"}}}}});
        StarredFilesTab tab(m_f.accounts(), m_f.repos.get());
        tab.resize(460, 400);
        // The tab is never shown; the wait only needs its list to arrive.
        QVERIFY(QTest::qWaitFor([&] { return tab.currentPage() == StarredFilesTab::FilesPage; },
                                15000));
        QVERIFY(!tvtest::saveScreenshot(&tab, "starred").isNull());
    }

private:
    StarredSearchFixture m_f;
    QString m_docs;
};

QTEST_MAIN(StarredSearchScreenshots)
#include "test_starred_search_screenshots.moc"
