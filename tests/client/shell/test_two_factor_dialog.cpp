// The two-factor dialog: a token is required, typed blanks count, Enter is
// "OK", Cancel and closing reject.
#include "sign-in-fakes.h"
#include "two-factor-dialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// Each slot works on a real dialog, while the recorder installed for the whole run turns each
// message box into a line in m_events; init() empties that list and the recorder so a box from one
// test never counts in the next.
class TwoFactorDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_dialogs.install(); }
    void cleanupTestCase() { m_dialogs.uninstall(); }
    void init()
    {
        m_events.clear();
        m_dialogs.reset();
    }
    void emptyTokenIsRefused();
    void tokenAsTyped_data();
    void tokenAsTyped();
    void cancelRejects();

private:
    QStringList m_events;
    // Members are built in the order they are declared, so m_events already exists when the
    // recorder is given its address.
    DialogRecorder m_dialogs{&m_events};
};

void TwoFactorDialogTest::emptyTokenIsRefused()
{
    TwoFactorDialog dialog;
    dialog.show();
    // Submitting an empty field must show one warning with no parent and leave the dialog open;
    // result() is still Rejected, the value a dialog holds before it is accepted.
    QTest::mouseClick(dialog.findChild<QPushButton *>("mSubmit"), Qt::LeftButton);
    QCOMPARE(m_events, QStringList{"warning: Please enter the two factor authentication token"});
    QCOMPARE(m_dialogs.boxParents, QList<QWidget *>{nullptr});
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Two Factor Authentication"));
    QVERIFY(!dialog.findChild<QCheckBox *>("mRememberDevice")->isChecked());
}

void TwoFactorDialogTest::tokenAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("remember");
    QTest::addColumn<bool>("byEnter");
    QTest::newRow("code, remember, click") << "123456" << true << false;
    // Two typed blanks come back unchanged from token(), so the dialog neither trims the token nor
    // refuses a token made only of blanks.
    QTest::newRow("blanks, Enter") << "  " << false << true;
}

void TwoFactorDialogTest::tokenAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(bool, remember);
    QFETCH(bool, byEnter);

    TwoFactorDialog dialog;
    dialog.show();
    auto *field = dialog.findChild<QLineEdit *>("mLineEdit");
    field->setFocus();
    QTest::keyClicks(field, typed);
    dialog.findChild<QCheckBox *>("mRememberDevice")->setChecked(remember);
    // Return in the field must accept the dialog just as the "OK" click does, with no warning box
    // in either case.
    if (byEnter)
        QTest::keyClick(field, Qt::Key_Return);
    else
        QTest::mouseClick(dialog.findChild<QPushButton *>("mSubmit"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.token(), typed);
    QCOMPARE(dialog.rememberDevice(), remember);
    QVERIFY(m_events.isEmpty());
}

void TwoFactorDialogTest::cancelRejects()
{
    TwoFactorDialog cancelled;
    cancelled.show();
    // The field holds a valid token before Cancel, so the rejection comes from the button and not
    // from a missing token.
    cancelled.findChild<QLineEdit *>("mLineEdit")->setText("123456");
    QTest::mouseClick(cancelled.findChild<QPushButton *>("mCancelBtn"), Qt::LeftButton);
    QCOMPARE(cancelled.result(), int(QDialog::Rejected));
    QVERIFY(!cancelled.isVisible());

    TwoFactorDialog closed;
    closed.show();
    closed.findChild<QLineEdit *>("mLineEdit")->setText("123456");
    // Closing the window must also end with Rejected.
    closed.close();
    QCOMPARE(closed.result(), int(QDialog::Rejected));
}

QTEST_MAIN(TwoFactorDialogTest)
#include "test_two_factor_dialog.moc"
