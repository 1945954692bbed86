// The file browser's entry prompts and the top-folder permission check shown
// in a real X server: the new-folder and rename prompts, the box that
// refuses a name, and the check's progress window.
#include "check-repo-root-dir-perm-dialog.h"
#include "file-table-model.h"
#include "screenshot.h"

#include "browser-fixture.h"

#include <QInputDialog>
#include <QPushButton>

using tvtest::waitForPage;

// One BrowserFixture is started once for the whole class and stopped in cleanupTestCase.
class EntryOpsScreenshotsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void promptsAndRefusals_data();
    void promptsAndRefusals();
    void permissionCheck();

private:
    tvtest::BrowserFixture m_fx;
};

void EntryOpsScreenshotsTest::initTestCase()
{
    // Projects already holds a folder named Archive, which the new-folder row types again as its
    // name.
    QVERIFY(m_fx.start({{"Projects/Plan.docx", "YmJi"}, {"Projects/Archive/old.txt", "ZQ=="}}));
}

void EntryOpsScreenshotsTest::cleanupTestCase()
{
    m_fx.stop();
}

void EntryOpsScreenshotsTest::promptsAndRefusals_data()
{
    QTest::addColumn<bool>("rename");
    QTest::addColumn<QString>("typed");
    // Each row's tag names its screenshots, for example new-folder-prompt and new-folder-refused.
    QTest::newRow("new-folder") << false << "Archive";
    QTest::newRow("rename") << true << "Plans/2027.docx";
}

void EntryOpsScreenshotsTest::promptsAndRefusals()
{
    QFETCH(bool, rename);
    QFETCH(QString, typed);
    auto window = m_fx.open("/Projects/");
    QVERIFY(waitForPage(window.get(), FileBrowserDialog::TablePage));
    const QString name = QTest::currentDataTag();
    bool shot = false;
    // Every modal dialog goes through this runner. An input prompt is filled, captured and
    // accepted; any other dialog is captured and rejected.
    setModalRunner([&](QDialog *dialog) {
        if (auto *prompt = qobject_cast<QInputDialog *>(dialog)) {
            prompt->setTextValue(typed);
            shot = !tvtest::saveScreenshot(prompt, name + "-prompt").isNull();
            prompt->accept();
            return prompt->result();
        }
        // The box that refuses the name.
        shot = shot && !tvtest::saveScreenshot(dialog, name + "-refused").isNull();
        dialog->reject();
        return int(QDialog::Rejected);
    });
    if (rename) {
        // Stays default-constructed if no row is named Plan.docx.
        LumvDirent plan;
        for (const LumvDirent &dirent : window->tableModel()->dirents())
            if (dirent.name == "Plan.docx")
                plan = dirent;
        window->onGetDirentRename(plan);
    } else {
        window->onMkdirButtonClicked();
    }
    // Cleared before the captured locals go out of scope, so later dialogs do not reach this
    // lambda.
    setModalRunner(nullptr);
    QVERIFY(shot);
}

void EntryOpsScreenshotsTest::permissionCheck()
{
    // Delays the folder listing answers, so the check is still running when its window is
    // captured.
    m_fx.server.addFault({{"path", "^/api2/repos/[^/]+/dir/$"}, {"delay", 3}});
    CheckRepoRootDirPermDialog dialog(m_fx.data.get(), m_fx.ann, m_fx.repo, "/tmp/drop.txt");
    QVERIFY(!tvtest::saveScreenshot(&dialog, "permission-check").isNull());
    dialog.cancelButton()->click();
    // Removes the delay so that later tests get prompt answers.
    m_fx.server.clearFaults();
}

QTEST_MAIN(EntryOpsScreenshotsTest)
#include "test_entry_ops_screenshots.moc"
