// The file browser of the real client opening a file of a synced library
// while the daemon is stopped: the double click leaves the GUI thread
// within 100 ms, and once the daemon's time limit passed the cloud copy is
// opened instead; once the daemon runs again, the same double click opens
// the copy in the library's folder.
#include "client-services.h"
#include "configurator.h"
#include "daemon-service.h"
#include "file-browser-dialog.h"
#include "file-browser-manager.h"
#include "file-table-model.h"
#include "frozen-client-fixture.h"
#include "local-file-opener.h"
#include "main-window.h"

#include <QScopeGuard>
#include <QTest>

namespace {

// What the client handed to the desktop.
class FrozenBrowserOpener : public LocalFileOpener
{
public:
    bool openWithApplication(const QString &path) override
    {
        opened.append(path);
        return true;
    }
    bool showInFileManager(const QString &path) override
    {
        opened.append("show " + path);
        return true;
    }

    QStringList opened;
};

} // namespace

class FrozenBrowserTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void openFileAnswersAndFallsBack();

private:
    FrozenBrowserOpener m_opener;
    std::unique_ptr<FrozenClientFixture> m_client;
};

void FrozenBrowserTest::init()
{
    m_client = std::make_unique<FrozenClientFixture>();
    m_client->setLocalFileOpener(&m_opener);
    QVERIFY(m_client->start());
}

void FrozenBrowserTest::cleanup()
{
    m_client.reset();
}

void FrozenBrowserTest::openFileAnswersAndFallsBack()
{
    // The library as the server lists it, from the tree.
    const ServerRepo documents = m_client->listedLibrary("Documents");
    QVERIFY(documents.isValid());
    // Nothing else asks the daemon about the library meanwhile.
    m_client->mainWindow()->hide();

    FileBrowserDialog *browser = m_client->services().browserWindows()->openOrActivateDialog(
            m_client->account(), documents, "/");
    QVERIFY(browser);
    auto readme = [browser]() -> const LumvDirent * {
        for (const LumvDirent &dirent : browser->tableModel()->dirents())
            if (dirent.name == "readme.txt")
                return &dirent;
        return nullptr;
    };
    QTRY_VERIFY_WITH_TIMEOUT(readme(), 20000);
    const LumvDirent file = *readme();
    const QString localCopy = QDir(m_client->services().configurator()->worktreeDir())
                                      .filePath("Documents/readme.txt");
    QVERIFY(QFileInfo(localCopy).isFile());

    QVERIFY(m_client->stopDaemon());
    auto resume = qScopeGuard([this] { m_client->resumeDaemon(); });
    QTest::qWait(1200);
    QVERIFY(m_client->expectResponsive([&] { browser->onDirentClicked(file); }));
    QVERIFY(m_opener.opened.isEmpty());
    // The daemon said nothing within its limit: the server's copy opens.
    QTRY_COMPARE_WITH_TIMEOUT(m_opener.opened.size(), 1, 15000);
    QVERIFY(m_opener.opened.at(0).endsWith("/readme.txt"));
    QVERIFY(m_opener.opened.at(0) != localCopy);

    resume.dismiss();
    QVERIFY(m_client->resumeDaemon());
    // Running again: once the client saw the daemon answer, the synced
    // copy opens.
    QTRY_VERIFY_WITH_TIMEOUT(m_client->services().daemonService()->isAnswering(), 15000);
    browser->onDirentClicked(file);
    QTRY_COMPARE_WITH_TIMEOUT(m_opener.opened.size(), 2, 10000);
    QCOMPARE(m_opener.opened.last(), localCopy);
}

QTEST_MAIN(FrozenBrowserTest)
#include "test_frozen_browser.moc"
