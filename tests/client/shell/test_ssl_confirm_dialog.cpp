// The certificate-change question: its text with and without a previous
// certificate, and its answers as the application's prompts read them.
#include "certificate-descriptions.h"
#include "sign-in-fakes.h"
#include "sign-in-prompts.h"
#include "ssl-confirm-dialog.h"
#include "test-certificate.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class SslConfirmDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hint_data();
    void hint();
    void answers_data();
    void answers();

private:
    // Holds the generated certificate files and lives as long as the test object, across all rows.
    QTemporaryDir m_dir;
    QSslCertificate m_current;
    QSslCertificate m_previous;
};

void SslConfirmDialogTest::initTestCase()
{
    // Same host with different names gives two distinct certificates, so the current and previous
    // fingerprints differ.
    m_current = tvtest::makeCertificate(m_dir.path(), "current", "files.example.org").certificate;
    m_previous = tvtest::makeCertificate(m_dir.path(), "previous", "files.example.org").certificate;
    QVERIFY(!m_current.isNull());
    QVERIFY(!m_previous.isNull());
}

void SslConfirmDialogTest::hint_data()
{
    QTest::addColumn<bool>("withCurrent");
    QTest::addColumn<bool>("withPrevious");
    QTest::newRow("changed") << true << true;
    QTest::newRow("no previous") << true << false;
    QTest::newRow("no current") << false << true;
}

void SslConfirmDialogTest::hint()
{
    QFETCH(bool, withCurrent);
    QFETCH(bool, withPrevious);
    // A null certificate stands in for a missing current or previous one.
    const QSslCertificate current = withCurrent ? m_current : QSslCertificate();
    const QSslCertificate previous = withPrevious ? m_previous : QSslCertificate();

    // The URL carries a port and a path, but the hint is expected to name only the host.
    SslConfirmDialog dialog(QUrl("https://files.example.org:8443/sub/"), current, previous);
    const QString md5 = certificateFingerprint(m_current, QCryptographicHash::Md5);
    // MD5 gives 16 bytes, which is 32 hex digits plus 15 separators, so 47 characters.
    QCOMPARE(md5.size(), 47);
    QString expected
            = "files.example.org uses an invalid security certificate. The connection "
              "may be insecure. Do you want to continue?\n\nCurrent RSA key fingerprint is "
              + (withCurrent ? md5 : QString());
    // The previous-fingerprint line is added only when a previous certificate exists.
    if (withPrevious)
        expected += "\nPrevious RSA key fingerprint is "
                    + certificateFingerprint(m_previous, QCryptographicHash::Md5);
    QCOMPARE(dialog.hintText(), expected);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Untrusted Connection"));
    QVERIFY(!dialog.rememberChoice());
}

void SslConfirmDialogTest::answers_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("remember");
    QTest::addColumn<int>("answer");
    // clang-format off
    QTest::newRow("yes")              << "mYesBtn" << false << int(UserPrompts::AcceptChangeOnce);
    // The remember box matters only with yes; no and a closed window reject even when it is
    // checked.
    QTest::newRow("yes and remember") << "mYesBtn" << true  << int(UserPrompts::AcceptChangeAndRemember);
    QTest::newRow("no")               << "mNoBtn"  << true  << int(UserPrompts::RejectChange);
    QTest::newRow("closed")           << ""        << true  << int(UserPrompts::RejectChange);
    // clang-format on
}

void SslConfirmDialogTest::answers()
{
    QFETCH(QString, button);
    QFETCH(bool, remember);
    QFETCH(int, answer);

    QStringList events;
    // The recorder steps in on the next SslConfirmDialog and runs the lambda instead of waiting
    // for a user.
    DialogRecorder dialogs(&events);
    dialogs.install();
    dialogs.answerNext<SslConfirmDialog>([button, remember](SslConfirmDialog *dialog) {
        dialog->findChild<QCheckBox *>("mRememberChoice")->setChecked(remember);
        // An empty button name stands for closing the window without choosing.
        if (button.isEmpty()) {
            dialog->show();
            dialog->close();
        } else
            dialog->findChild<QPushButton *>(button)->click();
    });
    // The prompt function turns the dialog's outcome into a UserPrompts answer, cast to int to
    // match the data column.
    QCOMPARE(int(execCertificateChangeDialog(QUrl("https://files.example.org"), m_current,
                                             m_previous, nullptr)),
             answer);
    dialogs.uninstall();
}

QTEST_MAIN(SslConfirmDialogTest)
#include "test_ssl_confirm_dialog.moc"
