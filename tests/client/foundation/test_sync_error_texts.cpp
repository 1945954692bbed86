// Sync-error texts: one for every id the daemon defines, a warning for ids
// without one, and the hinted sentences of the library tree.
#include "sync-error-texts.h"

#include TV_DAEMON_SYNC_ERROR_H

#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

// Appended to the plain text of hinted ids, after a period is added if the text lacks one.
const char kHint[] = " Right click and choose \"Show sync errors\" to find details";

// Ids the daemon defines but never shows the user: 29 means "no error",
// 31 is reported only on systems whose file names it concerns.
bool hasNoText(int id)
{
    return id == SYNC_ERROR_ID_NO_ERROR || id == SYNC_ERROR_ID_INVALID_PATH_ON_WINDOWS;
}

bool isHinted(int id)
{
    // The ids whose hinted form carries kHint. The set must match the code under test, or the loop
    // in hintFollowsThePlainText fails.
    static const QSet<int> hinted{0, 4, 5, 6, 9, 30, 35, 37};
    return hinted.contains(id);
}

} // namespace

class SyncErrorTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void everyDaemonIdHasADistinctText();
    void sentences_data();
    void sentences();
    void idsWithoutTextWarnOncePerCall_data();
    void idsWithoutTextWarnOncePerCall();
    void hintFollowsThePlainText();
};

void SyncErrorTextsTest::init()
{
    // Any warning not announced by ignoreMessage fails the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void SyncErrorTextsTest::everyDaemonIdHasADistinctText()
{
    // Pins the table at 41 ids, so a new daemon id fails here until this test is updated.
    QCOMPARE(N_SYNC_ERROR_ID, 41);
    QSet<QString> seen;
    for (int id = 0; id < N_SYNC_ERROR_ID; ++id) {
        if (hasNoText(id))
            continue;
        const QString text = syncErrorText(id);
        QVERIFY2(!text.isEmpty(), qPrintable(QStringLiteral("id %1").arg(id)));
        // A duplicate fails with both the id and its text in the message.
        QVERIFY2(!seen.contains(text), qPrintable(QStringLiteral("id %1: %2").arg(id).arg(text)));
        seen.insert(text);
    }
    // 41 ids minus the two without text leaves 39 distinct texts.
    QCOMPARE(seen.size(), N_SYNC_ERROR_ID - 2);
}

void SyncErrorTextsTest::sentences_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::newRow("first") << int(SYNC_ERROR_ID_FILE_LOCKED_BY_APP)
                           << "File is locked by another application";
    QTest::newRow("quotes and bars") << int(SYNC_ERROR_ID_PATH_INVALID_CHARACTER)
                                     << "Path contains invalid characters like '|' or ':'";
    QTest::newRow("network") << int(SYNC_ERROR_ID_NETWORK) << "Network error";
    QTest::newRow("spelling kept")
            << int(SYNC_ERROR_ID_UNHANDLED_REDIRECT)
            << "Unhandled http redirect from server. Please check server cofiguration";
    QTest::newRow("general") << int(SYNC_ERROR_ID_GENERAL_ERROR) << "Unknown error";
    // This text already ends with a period.
    QTest::newRow("own period") << int(SYNC_ERROR_ID_REMOVE_UNCOMMITTED_FOLDER)
                                << "A folder that may contain not-yet-uploaded files is moved to "
                                   "lumivar-recycle-bin folder.";
    QTest::newRow("client's wording") << int(SYNC_ERROR_ID_CHECKOUT_FILE)
                                      << "Failed to download file. Please check disk space or "
                                         "folder permissions";
    QTest::newRow("last") << int(SYNC_ERROR_ID_WATCH_FAILED)
                          << "Failed to monitor local folder changes. Please check Linux inotify "
                             "limits or ignore rules";
}

void SyncErrorTextsTest::sentences()
{
    QFETCH(int, id);
    QFETCH(QString, text);
    QCOMPARE(syncErrorText(id), text);
}

void SyncErrorTextsTest::idsWithoutTextWarnOncePerCall_data()
{
    QTest::addColumn<int>("id");
    QTest::newRow("no error") << int(SYNC_ERROR_ID_NO_ERROR);
    QTest::newRow("invalid on Windows") << int(SYNC_ERROR_ID_INVALID_PATH_ON_WINDOWS);
    QTest::newRow("negative") << -1;
    // N_SYNC_ERROR_ID is one past the last valid id.
    QTest::newRow("past the table") << int(N_SYNC_ERROR_ID);
    QTest::newRow("far out") << 100000;
}

void SyncErrorTextsTest::idsWithoutTextWarnOncePerCall()
{
    QFETCH(int, id);
    // Each getter must warn exactly once per call. A missing warning leaves the ignore unmet, and
    // a second one trips failOnWarning.
    QTest::ignoreMessage(QtWarningMsg, "Unknown sync error");
    QCOMPARE(syncErrorText(id), QString());
    QTest::ignoreMessage(QtWarningMsg, "Unknown sync error");
    QCOMPARE(syncErrorTextWithHint(id), QString());
}

void SyncErrorTextsTest::hintFollowsThePlainText()
{
    // A hinted id: "permissions" gets a period and then kHint.
    QCOMPARE(syncErrorTextWithHint(SYNC_ERROR_ID_CHECKOUT_FILE),
             QStringLiteral("Failed to download file. Please check disk space or folder "
                            "permissions. Right click and choose \"Show sync errors\" to find "
                            "details"));
    // An id outside the hinted set comes back unchanged.
    QCOMPARE(syncErrorTextWithHint(SYNC_ERROR_ID_FOLDER_LOCKED_BY_APP),
             QStringLiteral("Folder is locked by another application"));

    for (int id = 0; id < N_SYNC_ERROR_ID; ++id) {
        if (hasNoText(id))
            continue;
        const QString plain = syncErrorText(id);
        QString expected = plain;
        if (isHinted(id)) {
            // A text that already ends in "." gets no second period before the hint.
            if (!plain.endsWith(QLatin1Char('.')))
                expected += QLatin1Char('.');
            expected += QLatin1String(kHint);
        }
        QCOMPARE(syncErrorTextWithHint(id), expected);
    }
}

QTEST_GUILESS_MAIN(SyncErrorTextsTest)
#include "test_sync_error_texts.moc"
