// The file browser window shown in a real X server, against the test
// server: a folder with files, search results, the library password asked
// before the first listing, and the signed-out and error pages.
#include "screenshot.h"

#include "browser-fixture.h"

#include <QLineEdit>
#include <QPushButton>

using tvtest::waitForPage;

class FileBrowserScreenshotsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void folderWithFiles();
    void searchResults();
    void passwordPrompt();
    void failurePages();

private:
    tvtest::BrowserFixture m_fx;
};

void FileBrowserScreenshotsTest::initTestCase()
{
    QVERIFY(m_fx.start({{"Projects/Budget 2027.xlsx", "YQ=="},
                        {"Projects/Plan.docx", "YmJi"},
                        {"Projects/Team photo.jpg", "Y2NjYw=="},
                        {"Projects/Notes.txt", "ZA=="},
                        {"Projects/Archive/old.txt", "ZQ=="},
                        {"Projects/Slides/review.pptx", "Zg=="},
                        {"Projects/Report draft.pdf", "Zw=="}}));
}

void FileBrowserScreenshotsTest::cleanupTestCase()
{
    m_fx.stop();
}

void FileBrowserScreenshotsTest::folderWithFiles()
{
    auto window = m_fx.open("/Projects/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    QVERIFY(!tvtest::saveScreenshot(window.get(), "folder").isNull());
}

void FileBrowserScreenshotsTest::searchResults()
{
    auto window = m_fx.open("/Projects/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    window->searchBar()->setText("pla");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::SearchPage));
    QVERIFY(!tvtest::saveScreenshot(window.get(), "search").isNull());
}

void FileBrowserScreenshotsTest::passwordPrompt()
{
    const ServerRepo vault = m_fx.addEncryptedRepo({{"secret.txt", "cw=="}});
    QVERIFY(!vault.id.isEmpty());
    bool shot = false;
    m_fx.answerDialog = [&shot](QDialog *dialog) {
        dialog->findChild<QLineEdit *>("mPassword")->setText("secret");
        shot = !tvtest::saveScreenshot(dialog, "password").isNull();
        dialog->reject();
        return int(QDialog::Rejected);
    };
    auto window = m_fx.open("/", vault);
    QVERIFY(QTest::qWaitFor([&shot] { return shot; }, 15000));
    m_fx.answerDialog = nullptr;
}

void FileBrowserScreenshotsTest::failurePages()
{
    m_fx.resetData();
    m_fx.server.addFault({{"path", "/dir/$"}, {"status", 401}});
    auto signedOut = m_fx.open("/Projects/");
    QVERIFY(waitForPage(signedOut.get(), FileBrowserDialog::LogoutPage));
    QVERIFY(!tvtest::saveScreenshot(signedOut.get(), "signed-out").isNull());
    signedOut.reset();

    m_fx.server.addFault({{"path", "/dir/$"}, {"status", 500}});
    auto failed = m_fx.open("/Projects/Slides/");
    QVERIFY(waitForPage(failed.get(), FileBrowserDialog::FailedPage));
    QVERIFY(!tvtest::saveScreenshot(failed.get(), "error").isNull());
    m_fx.server.clearFaults();
}

QTEST_MAIN(FileBrowserScreenshotsTest)
#include "test_file_browser_screenshots.moc"
