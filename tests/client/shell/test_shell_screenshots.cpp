// Each kind of message box, the text prompt and the first-run dialog, shown
// once in a real X server for someone to look at.
#include "init-lumivar-dialog.h"
#include "message-boxes.h"
#include "modal-runner.h"
#include "screenshot.h"

#include <QDialog>
#include <QTest>

class ShellScreenshotsTest : public QObject
{
    Q_OBJECT

private slots:
    void messageBoxes();
    void initDialog();
};

void ShellScreenshotsTest::messageBoxes()
{
    QString caseName;
    int shots = 0;
    // Every message box the helpers run lands here. It is pictured under the current caseName and
    // rejected, so each helper returns without waiting for a user. caseName is captured by
    // reference, so each helper's picture takes the name set just before it.
    setModalRunner([&](QDialog *dialog) {
        // Only pictures that were actually saved are counted, so a failed save shows up in the
        // final count.
        if (!tvtest::saveScreenshot(dialog, caseName).isNull())
            ++shots;
        dialog->reject();
        return dialog->result();
    });

    const QString question = QStringLiteral("Do you want to unsync the library \"Photos\"?");
    caseName = QStringLiteral("information");
    showInformationBox(QStringLiteral("The library \"Photos\" was downloaded."));
    caseName = QStringLiteral("warning");
    showWarningBox(QStringLiteral("Failed to remove the library \"Photos\": permission denied"));
    caseName = QStringLiteral("yes-no");
    askYesOrNo(question);
    caseName = QStringLiteral("yes-no-details");
    askYesOrNoWithDetails(QStringLiteral("The server's certificate is not trusted. Continue?"),
                          QStringLiteral("Issuer: Example CA\nFingerprint: 12:34:56:78:9A"));
    caseName = QStringLiteral("yes-no-cancel");
    askYesNoOrCancel(QStringLiteral("Save the changes before closing?"), nullptr,
                     QMessageBox::Cancel);
    caseName = QStringLiteral("yes-cancel");
    askYesOrCancel(question);
    caseName = QStringLiteral("yes-no-settings");
    askYesNoOrSettings(QStringLiteral("The proxy server refused the connection."),
                       QStringLiteral("Do you want to try again without the proxy?"));
    caseName = QStringLiteral("prompt");
    promptText(nullptr, QStringLiteral("Library password"),
               QStringLiteral("Password of the library \"Photos\":"), QLineEdit::Password,
               QStringLiteral("secret"));
    setModalRunner(nullptr);
    // One picture for each helper called above: seven boxes and the text prompt, eight in all.
    QCOMPARE(shots, 8);
}

void ShellScreenshotsTest::initDialog()
{
    InitLumivarDialog dialog;
    // This dialog runs without the modal runner, so it is pictured directly.
    QVERIFY(!tvtest::saveScreenshot(&dialog, QStringLiteral("init-dialog")).isNull());
}

QTEST_MAIN(ShellScreenshotsTest)
#include "test_shell_screenshots.moc"
