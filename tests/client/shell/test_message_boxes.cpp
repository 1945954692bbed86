// The client's message boxes and text prompt, answered through the modal
// runner: what each box offers (icon, buttons, default, title, parent) and
// what each way of ending it answers.
#include "brand.h"
#include "message-boxes.h"
#include "modal-runner.h"

#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>

namespace {

// What a box looked like while it ran.
struct SeenBox
{
    // The box's window title; the brand name for every box except the settings question.
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    QWidget *parent = nullptr;
    // Read from the window flags; the settings question is the only box checked to lack a close
    // button.
    bool closeButton = true;
    // The format of the box's main text, which namesAreShownAsWritten requires to be PlainText
    // unless the caller asks otherwise.
    Qt::TextFormat format = Qt::AutoText;
};

// How the user ends a box: a click on the button with this text, a key
// ("<Enter>", "<Escape>") on the shown box, or closing its window
// ("<closed>").
SeenBox runAndAnswer(QMessageBox *box, const QString &answer)
{
    // Everything is recorded before answering, because answering ends the box.
    SeenBox seen;
    seen.title = box->windowTitle();
    seen.icon = box->icon();
    // The details box's own "Show Details..." is not an answer.
    for (QAbstractButton *button : box->buttons())
        if (box->buttonRole(button) != QMessageBox::ActionRole)
            seen.buttons << button->text();
    // Sorted, so expected lists do not depend on the platform's button order: for example {"No",
    // "Yes"}.
    seen.buttons.sort();
    if (box->defaultButton())
        seen.defaultButton = box->defaultButton()->text();
    seen.parent = box->parentWidget();
    seen.closeButton = box->windowFlags().testFlag(Qt::WindowCloseButtonHint);
    seen.format = box->textFormat();

    // Keys need the shown box: Return triggers its default button and Escape its escape button.
    if (answer == QLatin1String("<Enter>") || answer == QLatin1String("<Escape>")) {
        box->show();
        QTest::keyClick(box, answer == QLatin1String("<Enter>") ? Qt::Key_Return : Qt::Key_Escape);
    } else if (answer == QLatin1String("<closed>")) {
        box->show();
        // Closing the window is answered like Escape; the "3-way: closed" row expects Cancel.
        box->close();
    } else {
        // Clicks every button with that text; a text that matches no button clicks nothing and
        // leaves the fallback below to end the box.
        for (QAbstractButton *button : box->buttons())
            if (button->text() == answer)
                button->click();
    }
    // Rejects as a fallback, so the runner never returns while the box is still open.
    if (box->isVisible())
        box->reject(); // the answer did not end it: ended by other means
    return seen;
}

// While alive, answers every message box with the same answer, counts the boxes and keeps the last
// one's record. When a test makes two recorders, it reads the later one's record.
class BoxRecorder
{
public:
    explicit BoxRecorder(const QString &answer)
    {
        setModalRunner([this, answer](QDialog *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            // Dialogs that are not message boxes are rejected without being counted or recorded.
            if (!box)
                return int(QDialog::Rejected);
            ++count;
            // Runs before the answer, while the box is still open; plainBoxes reads the main
            // window's visibility here.
            if (onRun)
                onRun(box);
            seen = runAndAnswer(box, answer);
            // The box's result is what the helper gets back in place of running the dialog itself.
            return box->result();
        });
    }
    ~BoxRecorder() { setModalRunner(nullptr); }

    SeenBox seen;
    int count = 0;
    std::function<void(QMessageBox *)> onRun;
};

// One value per helper and default-button choice; ask maps each value to a single call.
enum Kind {
    YesOrNo,
    YesOrNoNoDefault,
    WithDetails,
    WithDetailsNoDefault,
    ThreeWayYes,
    ThreeWayNo,
    ThreeWayCancel,
    YesOrCancel,
    YesOrCancelNoDefault,
    OrSettings
};

// The answer of a question box of `kind`, as an int (bool or button value).
int ask(Kind kind)
{
    const QString text = QStringLiteral("Go on?");
    switch (kind) {
    case YesOrNo:
        // The yes/no helpers return bool, so the int is 1 or 0, as the data rows expect.
        return askYesOrNo(text, nullptr, true);
    case YesOrNoNoDefault:
        return askYesOrNo(text, nullptr, false);
    case WithDetails:
        return askYesOrNoWithDetails(text, QStringLiteral("details"), nullptr, true);
    case WithDetailsNoDefault:
        return askYesOrNoWithDetails(text, QStringLiteral("details"), nullptr, false);
    case ThreeWayYes:
        // The third argument chooses the default button; the answer is a QMessageBox button value.
        return askYesNoOrCancel(text, nullptr, QMessageBox::Yes);
    case ThreeWayNo:
        return askYesNoOrCancel(text, nullptr, QMessageBox::No);
    case ThreeWayCancel:
        return askYesNoOrCancel(text, nullptr, QMessageBox::Cancel);
    case YesOrCancel:
        return askYesOrCancel(text, nullptr, true);
    case YesOrCancelNoDefault:
        return askYesOrCancel(text, nullptr, false);
    case OrSettings:
        return askYesNoOrSettings(text, QStringLiteral("more"));
    }
    // Reached by none of the listed kinds; -1 matches no expected result.
    return -1;
}

} // namespace

class MessageBoxesTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void questions_data();
    void questions();
    void plainBoxes_data();
    void plainBoxes();
    void detailsKeepTheBoxWide();
    void settingsAnswerOpensAdvancedSettings();
    void promptText_data();
    void promptText();
    void namesAreShownAsWritten();
};

void MessageBoxesTest::cleanup()
{
    // Resets the shared main window and settings opener, so a window set by one test, possibly
    // already deleted, does not carry over into the next.
    setMessageBoxMainWindow(nullptr);
    setAdvancedSettingsOpener(nullptr);
}

void MessageBoxesTest::questions_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("defaultButton");
    QTest::addColumn<int>("result");

    const QStringList yesNo = {"No", "Yes"};
    const QStringList threeWay = {"Cancel", "No", "Yes"};
    const QStringList yesCancel = {"Cancel", "Yes"};
    // Only the three-way question answers with button values; the others answer 1 or 0.
    const int yes = QMessageBox::Yes, no = QMessageBox::No, cancel = QMessageBox::Cancel;

    // clang-format off
    QTest::newRow("yes/no: Yes")              << int(YesOrNo) << "Yes" << yesNo << "Yes" << 1;
    QTest::newRow("yes/no: No")               << int(YesOrNo) << "No" << yesNo << "Yes" << 0;
    QTest::newRow("yes/no: Enter on Yes")     << int(YesOrNo) << "<Enter>" << yesNo << "Yes" << 1;
    QTest::newRow("yes/no: Enter on No")      << int(YesOrNoNoDefault) << "<Enter>" << yesNo << "No" << 0;
    // Escape answers No (0), even when Yes is the default.
    QTest::newRow("yes/no: Escape")           << int(YesOrNo) << "<Escape>" << yesNo << "Yes" << 0;
    QTest::newRow("details: Yes")             << int(WithDetails) << "Yes" << yesNo << "Yes" << 1;
    QTest::newRow("details: Enter on No")     << int(WithDetailsNoDefault) << "<Enter>" << yesNo << "No" << 0;
    QTest::newRow("details: Escape")          << int(WithDetails) << "<Escape>" << yesNo << "Yes" << 0;
    QTest::newRow("3-way: Enter on Yes")      << int(ThreeWayYes) << "<Enter>" << threeWay << "Yes" << yes;
    QTest::newRow("3-way: Enter on No")       << int(ThreeWayNo) << "<Enter>" << threeWay << "No" << no;
    QTest::newRow("3-way: Enter on Cancel")   << int(ThreeWayCancel) << "<Enter>" << threeWay << "Cancel" << cancel;
    QTest::newRow("3-way: No")                << int(ThreeWayYes) << "No" << threeWay << "Yes" << no;
    // Escape and closing the window both give Cancel in the three-way question.
    QTest::newRow("3-way: Escape")            << int(ThreeWayYes) << "<Escape>" << threeWay << "Yes" << cancel;
    QTest::newRow("3-way: closed")            << int(ThreeWayNo) << "<closed>" << threeWay << "No" << cancel;
    QTest::newRow("yes/cancel: Yes")          << int(YesOrCancel) << "Yes" << yesCancel << "Yes" << 1;
    QTest::newRow("yes/cancel: Enter on Cancel") << int(YesOrCancelNoDefault) << "<Enter>" << yesCancel << "Cancel" << 0;
    QTest::newRow("yes/cancel: Escape")       << int(YesOrCancel) << "<Escape>" << yesCancel << "Yes" << 0;
    // The settings question defaults to No and offers a third button, "Settings".
    QTest::newRow("settings: Yes")            << int(OrSettings) << "Yes" << QStringList{"No", "Settings", "Yes"} << "No" << 1;
    QTest::newRow("settings: Enter on No")    << int(OrSettings) << "<Enter>" << QStringList{"No", "Settings", "Yes"} << "No" << 0;
    // clang-format on
}

void MessageBoxesTest::questions()
{
    QFETCH(int, kind);
    QFETCH(QString, answer);
    QFETCH(QStringList, buttons);
    QFETCH(QString, defaultButton);
    QFETCH(int, result);

    BoxRecorder recorder(answer);
    QCOMPARE(ask(Kind(kind)), result);
    // Each question runs exactly one box.
    QCOMPARE(recorder.count, 1);
    QCOMPARE(recorder.seen.icon, QMessageBox::Question);
    QCOMPARE(recorder.seen.buttons, buttons);
    QCOMPARE(recorder.seen.defaultButton, defaultButton);
    // The settings question sets no title and offers no close button.
    QCOMPARE(recorder.seen.title, kind == OrSettings ? QString() : getBrand());
    QCOMPARE(recorder.seen.closeButton, kind != OrSettings);
}

void MessageBoxesTest::plainBoxes_data()
{
    QTest::addColumn<bool>("warning");
    QTest::addColumn<bool>("withMainWindow");
    QTest::addColumn<bool>("withParent");
    QTest::addColumn<bool>("shownWhileRunning");
    QTest::addColumn<bool>("shownAfter");

    // clang-format off
    QTest::newRow("information, start-up")      << false << false << false << false << false;
    // An information box shows the main window before it runs; a warning box shows it only after
    // closing, and a box with its own parent leaves the main window hidden.
    QTest::newRow("information, main window")   << false << true  << false << true  << true;
    QTest::newRow("information, own parent")    << false << true  << true  << false << false;
    QTest::newRow("warning, start-up")          << true  << false << false << false << false;
    QTest::newRow("warning, main window")       << true  << true  << false << false << true;
    QTest::newRow("warning, own parent")        << true  << true  << true  << false << false;
    // clang-format on
}

// Information boxes bring the main window forward before they run, warning
// boxes once they are closed; a box with a parent of its own leaves the main
// window alone, and before the main window exists a box has no parent.
void MessageBoxesTest::plainBoxes()
{
    QFETCH(bool, warning);
    QFETCH(bool, withMainWindow);
    QFETCH(bool, withParent);
    QFETCH(bool, shownWhileRunning);
    QFETCH(bool, shownAfter);

    // Held in a unique_ptr so it can be destroyed partway through the test.
    auto mainWindow = std::make_unique<QWidget>();
    QWidget ownParent;
    if (withMainWindow)
        setMessageBoxMainWindow(mainWindow.get());

    BoxRecorder recorder(QStringLiteral("OK"));
    bool mainWindowShown = false;
    // Records whether the main window was visible at the moment the box ran.
    recorder.onRun = [&](QMessageBox *) {
        mainWindowShown = mainWindow->isVisible();
    };
    QWidget *parent = withParent ? &ownParent : nullptr;
    if (warning)
        showWarningBox(QStringLiteral("Careful"), parent);
    else
        showInformationBox(QStringLiteral("Done"), parent);

    QCOMPARE(recorder.seen.icon, warning ? QMessageBox::Warning : QMessageBox::Information);
    QCOMPARE(recorder.seen.buttons, QStringList{"OK"});
    QCOMPARE(recorder.seen.title, getBrand());
    // The box's own parent comes first, then the main window if one was set, otherwise no parent.
    QWidget *expectedParent
            = withParent ? &ownParent : (withMainWindow ? mainWindow.get() : nullptr);
    QCOMPARE(recorder.seen.parent, expectedParent);
    QCOMPARE(mainWindowShown, shownWhileRunning);
    QCOMPARE(mainWindow->isVisible(), shownAfter);

    // A main window that is gone counts as none.
    recorder.onRun = nullptr;
    // Deletes the main window while it is still registered with the boxes; the next box gets no
    // parent, and cleanup clears the registration.
    mainWindow.reset();
    showWarningBox(QStringLiteral("Again"));
    QCOMPARE(recorder.seen.parent, static_cast<QWidget *>(nullptr));
}

void MessageBoxesTest::detailsKeepTheBoxWide()
{
    int width = 0;
    BoxRecorder recorder(QStringLiteral("No"));
    recorder.onRun = [&](QMessageBox *box) {
        box->show();
        // The width is read only once the box is shown and exposed, after its layout has run.
        QVERIFY(QTest::qWaitForWindowExposed(box));
        width = box->width();
    };
    // Details of 2000 characters with no line break.
    askYesOrNoWithDetails(QStringLiteral("Trust?"), QString(2000, QLatin1Char('x')));
    // On failure, prints the measured width.
    QVERIFY2(width >= 400, qPrintable(QString::number(width)));
}

void MessageBoxesTest::settingsAnswerOpensAdvancedSettings()
{
    QWidget mainWindow;
    setMessageBoxMainWindow(&mainWindow);
    int opened = 0;
    setAdvancedSettingsOpener([&opened] { ++opened; });

    BoxRecorder recorder(QStringLiteral("Settings"));
    // The Settings answer counts as "no" and opens the advanced settings once, with the box
    // parented to the main window.
    QCOMPARE(askYesNoOrSettings(QStringLiteral("Use the proxy?"), QStringLiteral("why")), false);
    QCOMPARE(opened, 1);
    QCOMPARE(recorder.seen.parent, &mainWindow);

    // The second recorder takes over the answers; "No" opens nothing, and an empty details text is
    // accepted.
    BoxRecorder no(QStringLiteral("No"));
    QCOMPARE(askYesNoOrSettings(QStringLiteral("Use the proxy?"), QString()), false);
    QCOMPARE(opened, 1);
}

void MessageBoxesTest::promptText_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");

    QTest::newRow("OK") << true << QStringLiteral("secret") << QStringLiteral("secret");
    // OK with nothing typed gives an empty string and sets ok to true.
    QTest::newRow("OK with nothing typed") << true << QString() << QString();
    // Cancel gives an empty string even though text was typed.
    QTest::newRow("Cancel") << false << QStringLiteral("secret") << QString();
}

void MessageBoxesTest::promptText()
{
    QFETCH(bool, accept);
    QFETCH(QString, typed);
    QFETCH(QString, result);

    QString title, label, initial;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    Qt::WindowFlags flags;
    setModalRunner([&](QDialog *dialog) {
        auto *input = qobject_cast<QInputDialog *>(dialog);
        if (!input)
            return int(QDialog::Rejected);
        title = input->windowTitle();
        label = input->labelText();
        initial = input->textValue();
        echo = input->textEchoMode();
        flags = input->windowFlags();
        input->setTextValue(typed);
        accept ? input->accept() : input->reject();
        return input->result();
    });
    // ok starts at the opposite of the expected value, so the check proves that promptText wrote
    // it.
    bool ok = !accept;
    const QString text = ::promptText(nullptr, QStringLiteral("Password"), QStringLiteral("Enter"),
                                      QLineEdit::Password, QStringLiteral("old"), &ok);
    // The runner is removed before the comparisons: a failed QCOMPARE returns early, and cleanup
    // does not reset the runner.
    setModalRunner(nullptr);

    QCOMPARE(text, result);
    QCOMPARE(ok, accept);
    QCOMPARE(title, QStringLiteral("Password"));
    QCOMPARE(label, QStringLiteral("Enter"));
    QCOMPARE(initial, QStringLiteral("old"));
    QCOMPARE(echo, QLineEdit::Password);
    // The prompt shows no context-help button.
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
}

// A message holding a name (which may hold markup) is shown as written,
// by every box unless its caller formats the message itself. A prompt's
// label is always shown as written.
void MessageBoxesTest::namesAreShownAsWritten()
{
    const QString named = QStringLiteral("Remove \"<b>x</b>.txt\"?");
    BoxRecorder recorder(QStringLiteral("OK"));
    showWarningBox(named);
    QCOMPARE(recorder.seen.format, Qt::PlainText);
    showInformationBox(named);
    QCOMPARE(recorder.seen.format, Qt::PlainText);
    // Only a caller that passes RichText gets a rich-text box.
    showWarningBox(QStringLiteral("Line<br/>break"), nullptr, Qt::RichText);
    QCOMPARE(recorder.seen.format, Qt::RichText);
    // This recorder takes over and answers "No", which the three-way question returns as
    // QMessageBox::No.
    BoxRecorder question(QStringLiteral("No"));
    QVERIFY(!askYesOrNo(named));
    QCOMPARE(question.seen.format, Qt::PlainText);
    QVERIFY(!askYesOrCancel(named));
    QCOMPARE(question.seen.format, Qt::PlainText);
    QCOMPARE(askYesNoOrCancel(named), QMessageBox::No);
    QCOMPARE(question.seen.format, Qt::PlainText);
    QVERIFY(!askYesOrNoWithDetails(named, QStringLiteral("details")));
    QCOMPARE(question.seen.format, Qt::PlainText);
    Qt::TextFormat details = Qt::AutoText;
    // Finds the details label by Qt's own object name for it, so the settings question's detail
    // text is checked as well.
    question.onRun = [&](QMessageBox *box) {
        if (auto *label = box->findChild<QLabel *>("qt_msgbox_informativelabel"))
            details = label->textFormat();
    };
    QVERIFY(!askYesNoOrSettings(named, QStringLiteral("<i>a.txt</i>")));
    QCOMPARE(question.seen.format, Qt::PlainText);
    QCOMPARE(details, Qt::PlainText);
    question.onRun = nullptr;

    QList<Qt::TextFormat> labels;
    // Records the format of every label in the prompt, then rejects it.
    setModalRunner([&](QDialog *dialog) {
        for (QLabel *label : dialog->findChildren<QLabel *>())
            labels.append(label->textFormat());
        dialog->reject();
        return int(QDialog::Rejected);
    });
    ::promptText(nullptr, QStringLiteral("Rename"), QStringLiteral("Rename <i>a</i> to"));
    setModalRunner(nullptr);
    // The prompt has exactly one label, and it is plain text.
    QCOMPARE(labels, QList<Qt::TextFormat>{Qt::PlainText});
}

QTEST_MAIN(MessageBoxesTest)
#include "test_message_boxes.moc"
