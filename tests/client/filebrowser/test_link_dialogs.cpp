// The link dialogs: their texts and which widgets each face shows, the
// copy buttons and the clipboard, "Direct Download" (joined with "&" to a
// link that has a query), the password's echo, the expiry field (days from
// 1 on; one in the past refused before anything is sent), and making a
// share link on the test server, with the server's refusal or the error's
// own text in a box.
#include "lumivar-link-dialog.h"
#include "shared-link-dialog.h"
#include "upload-link-dialog.h"

#include "browser-fixture.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

namespace {

// Anchored pattern for the share-link endpoint's path, used to count and read the requests that
// the test server logged.
const QString kShareLinks = QStringLiteral("^/api/v2.1/share-links/$");

// Returns the first push button whose text matches exactly, or null if none does.
QPushButton *button(QWidget *dialog, const QString &text)
{
    for (auto *candidate : dialog->findChildren<QPushButton *>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

// Like button() but for check boxes; null if no text matches.
QCheckBox *checkBox(QWidget *dialog, const QString &text)
{
    for (auto *candidate : dialog->findChildren<QCheckBox *>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

// Texts of the labels, check boxes and buttons not hidden, in creation order.
QStringList shownTexts(QWidget *dialog)
{
    QStringList texts;
    for (QWidget *widget : dialog->findChildren<QWidget *>()) {
        // isHidden rather than isVisible, since the dialog is never shown: isVisible is false for
        // every child, while isHidden is true only for widgets hidden on purpose.
        if (widget->isHidden())
            continue;
        // Each kind gets its own mark: a check box reads "[x] Direct Download" whatever its state,
        // and an icon-only button with empty text reads "[]".
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts.append(label->text());
        else if (auto *box = qobject_cast<QCheckBox *>(widget))
            texts.append("[x] " + box->text());
        else if (auto *push = qobject_cast<QPushButton *>(widget))
            texts.append("[" + push->text() + "]");
    }
    return texts;
}

QString clipboard()
{
    // init() clears the clipboard before each test, so an empty text here means nothing was
    // copied.
    return QGuiApplication::clipboard()->text();
}

QLineEdit *field(QWidget *dialog, const QString &accessibleName)
{
    // The fields carry no visible text, so they are found by accessible name; null if none
    // matches.
    for (auto *edit : dialog->findChildren<QLineEdit *>())
        if (edit->accessibleName() == accessibleName)
            return edit;
    return nullptr;
}

} // namespace

class LinkDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void internalLinkCopiesTheStoredLinks();
    void uploadLink();
    void shareLinkShowsTheLink();
    void directDownload_data();
    void directDownload();
    void shareLinkToMake();
    void expiryInThePastIsRefused_data();
    void expiryInThePastIsRefused();
    void makingALink();
    void refusedLinkShowsTheServersMessage();
    void failedLinkShowsTheErrorsText_data();
    void failedLinkShowsTheErrorsText();

private:
    tvtest::BrowserFixture m_fx;
    // Percent-encoded path, with the slashes encoded too ("/docs/a.txt" becomes
    // "%2Fdocs%2Fa.txt"), as the share dialog receives it.
    QString m_encodedPath;
};

void LinkDialogsTest::initTestCase()
{
    QVERIFY(m_fx.start({{"docs/a.txt", "YQ=="}, {"b.txt", "Yg=="}}));
    m_encodedPath = QString::fromLatin1(QUrl::toPercentEncoding("/docs/a.txt"));
}

void LinkDialogsTest::cleanupTestCase()
{
    m_fx.stop();
}

void LinkDialogsTest::init()
{
    // Runs before every test function and every data row, so message boxes, logged requests and
    // the clipboard seen by a test are its own.
    m_fx.boxes.clear();
    m_fx.server.clearLog();
    QGuiApplication::clipboard()->clear();
}

void LinkDialogsTest::internalLinkCopiesTheStoredLinks()
{
    const QString web = "https://files.example.org/smart-link/0a1b/a.txt";
    const QString desktop = "tindervale://openfile?repo_id=r&path=%2Fa.txt";
    LumivarLinkDialog dialog(web, desktop);
    QCOMPARE(dialog.windowTitle(), QString("Tindervale Internal Link"));
    // Neither a help button nor stay-on-top, unlike the upload and share dialogs, and no parent.
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowStaysOnTopHint));
    QVERIFY(!dialog.parent());
    // The two "[]" entries are the icon-only copy buttons, each after its label.
    QCOMPARE(shownTexts(&dialog), (QStringList{"Tindervale Internal Link:", "[]",
                                               "Tindervale Desktop Access Link:", "[]", "[OK]"}));
    QCOMPARE(dialog.webLinkEdit()->text(), web);
    QVERIFY(dialog.webLinkEdit()->isReadOnly());
    // The web link is not preselected when the dialog opens.
    QVERIFY(!dialog.webLinkEdit()->hasSelectedText());
    QCOMPARE(dialog.protocolLinkEdit()->text(), desktop);

    // Whatever the user selected in a field, the buttons copy the links.
    dialog.webLinkEdit()->setSelection(0, 5);
    // The copy buttons are the push buttons with empty text; exactly two, in creation order: web
    // link first, desktop link second.
    QList<QPushButton *> copies;
    for (auto *push : dialog.findChildren<QPushButton *>())
        if (push->text().isEmpty())
            copies.append(push);
    QCOMPARE(copies.size(), 2);
    QCOMPARE(copies[0]->toolTip(), QString("Copy to clipboard"));
    QVERIFY(!copies[0]->accessibleName().isEmpty());
    // The first five characters are still selected, yet the whole web link is copied.
    copies[0]->click();
    QCOMPARE(clipboard(), web);
    copies[1]->click();
    QCOMPARE(clipboard(), desktop);

    button(&dialog, "OK")->click();
    // OK accepts the dialog.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void LinkDialogsTest::uploadLink()
{
    const QString link = "https://files.example.org/u/d/5e6f/";
    UploadLinkDialog dialog(link);
    QCOMPARE(dialog.windowTitle(), QString("Upload Link"));
    QVERIFY(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    // Only the label, the copy button and OK show: no password, expiry or Direct Download.
    QCOMPARE(shownTexts(&dialog), (QStringList{"Upload link:", "[Copy to clipboard]", "[OK]"}));
    QCOMPARE(dialog.linkEdit()->text(), link);
    QVERIFY(dialog.linkEdit()->isReadOnly());
    button(&dialog, "Copy to clipboard")->click();
    QCOMPARE(clipboard(), link);
}

void LinkDialogsTest::shareLinkShowsTheLink()
{
    const QString link = "https://files.example.org/f/9a8b/";
    SharedLinkDialog dialog(m_fx.ann, link, m_fx.repoId, m_encodedPath);
    QCOMPARE(dialog.windowTitle(), QString("Share Link"));
    QVERIFY(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(shownTexts(&dialog),
             (QStringList{"Share link:", "[x] Direct Download", "[Copy to clipboard]"}));
    // shownLink is what the field displays; link() is the link that was passed in, and the two
    // differ only while Direct Download is ticked.
    QCOMPARE(dialog.shownLink(), link);
    // The field is found by its accessible name, since the dialog offers no getter for it.
    QVERIFY(field(&dialog, "Share link")->isReadOnly());
    button(&dialog, "Copy to clipboard")->click();
    QCOMPARE(clipboard(), link);
}

void LinkDialogsTest::directDownload_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("direct");
    // A link without a query gets "?dl=1".
    QTest::newRow("no query") << "https://f.example.org/f/9a8b/"
                              << "https://f.example.org/f/9a8b/?dl=1";
    // A link that already has a query gets "&dl=1" appended to it.
    QTest::newRow("with a query") << "https://f.example.org/f/9a8b/?lang=en"
                                  << "https://f.example.org/f/9a8b/?lang=en&dl=1";
}

void LinkDialogsTest::directDownload()
{
    QFETCH(QString, link);
    QFETCH(QString, direct);
    SharedLinkDialog dialog(m_fx.ann, link, m_fx.repoId, m_encodedPath);
    QCheckBox *box = checkBox(&dialog, "Direct Download");
    // Ticking changes the displayed link and what is copied, but link() keeps the original.
    box->click();
    QCOMPARE(dialog.shownLink(), direct);
    button(&dialog, "Copy to clipboard")->click();
    QCOMPARE(clipboard(), direct);
    QCOMPARE(dialog.link(), link);
    // Unticking restores the plain link in the field.
    box->click();
    QCOMPARE(dialog.shownLink(), link);
}

void LinkDialogsTest::shareLinkToMake()
{
    SharedLinkDialog dialog(m_fx.ann, QString(), m_fx.repoId, m_encodedPath);
    // The making face: password, show-password, expiry and Generate; no Direct Download.
    QCOMPARE(shownTexts(&dialog),
             (QStringList{"Password", "[x] Show password", "Expire days",
                          "Share link:", "[Copy to clipboard]", "[Generate link]"}));
    QLineEdit *password = field(&dialog, "Password");
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    checkBox(&dialog, "Show password")->click();
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    checkBox(&dialog, "Show password")->click();
    QCOMPARE(password->echoMode(), QLineEdit::Password);

    // Typed days: digits only, from 1 on.
    QLineEdit *days = field(&dialog, "Expire days");
    // keyClicks types one character at a time: "-" and "x" are refused, so "-3x7" leaves "37".
    QTest::keyClicks(days, "-3x7");
    QCOMPARE(days->text(), QString("37"));
}

void LinkDialogsTest::expiryInThePastIsRefused_data()
{
    QTest::addColumn<QString>("days");
    QTest::newRow("today") << "0";
    QTest::newRow("days ago") << "-3";
    QTest::newRow("no number") << "soon";
}

void LinkDialogsTest::expiryInThePastIsRefused()
{
    QFETCH(QString, days);
    SharedLinkDialog dialog(m_fx.ann, QString(), m_fx.repoId, m_encodedPath);
    field(&dialog, "Expire days")->setText(days);
    button(&dialog, "Generate link")->click();
    QCOMPARE(m_fx.boxes, QStringList{"The link must expire at least one day from now"});
    // Gives any request sent asynchronously time to reach the server's log before the count is
    // checked for zero.
    QTest::qWait(100);
    QCOMPARE(m_fx.requestCount(kShareLinks), 0);
    QCOMPARE(field(&dialog, "Expire days")->text(), days);
}

void LinkDialogsTest::makingALink()
{
    SharedLinkDialog dialog(m_fx.ann, QString(), m_fx.repoId, m_encodedPath);
    button(&dialog, "Generate link")->click();
    // The link arrives asynchronously; it is polled for up to 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.link().isEmpty(), 10000);
    // On failure the message prints the link that was received.
    QVERIFY2(dialog.link().startsWith(m_fx.server.url("/f/").toString()),
             qPrintable(dialog.link()));
    QCOMPARE(dialog.shownLink(), dialog.link());
    // Neither password nor expiry was given: neither is sent.
    const QJsonObject form = m_fx.server.requests(kShareLinks)[0].toObject()["form"].toObject();
    QCOMPARE(form["path"].toString(), QString("/docs/a.txt"));
    QVERIFY(!form.contains("password") && !form.contains("expiration_time"));
    // The creating face stays; the new link can be copied.
    QVERIFY(!button(&dialog, "Generate link")->isHidden());
    // The creating face has no Direct Download box, even once a link exists.
    QVERIFY(checkBox(&dialog, "Direct Download")->isHidden());
    button(&dialog, "Copy to clipboard")->click();
    QCOMPARE(clipboard(), dialog.link());
}

void LinkDialogsTest::refusedLinkShowsTheServersMessage()
{
    SharedLinkDialog dialog(m_fx.ann, QString(), m_fx.repoId,
                            QString::fromLatin1(QUrl::toPercentEncoding("/b.txt")));
    // The test server refuses this password; the expiry of 7 days is accepted.
    field(&dialog, "Password")->setText("short");
    field(&dialog, "Expire days")->setText("7");
    button(&dialog, "Generate link")->click();
    // The server's refusal text follows the fixed prefix in the box.
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.boxes,
                              QStringList{"Failed to generate share link: Password is too short."},
                              10000);
    const QJsonObject form = m_fx.server.requests(kShareLinks)[0].toObject()["form"].toObject();
    QCOMPARE(form["password"].toString(), QString("short"));
    // Only the presence of an expiry in the form is checked, not its value.
    QVERIFY(form.contains("expiration_time"));
    // What was typed stays for another try.
    QCOMPARE(field(&dialog, "Password")->text(), QString("short"));
    // No link is kept after a refusal.
    QCOMPARE(dialog.link(), QString());
}

void LinkDialogsTest::failedLinkShowsTheErrorsText_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("connection dropped")
            << QJsonObject{{"drop", true}} << "Network Error: Connection closed";
    QTest::newRow("server error") << QJsonObject{{"status", 500}} << "Server Error";
    QTest::newRow("forbidden") << QJsonObject{{"status", 403}} << "Permission denied";
}

// Any failure but the server's refusal (400) shows the error's own text;
// the dialog keeps what was typed for another try.
void LinkDialogsTest::failedLinkShowsTheErrorsText()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, reason);
    // The fault is tied to the share-link endpoint's path, so other requests reach the server
    // unchanged.
    fault["path"] = kShareLinks;
    fault["count"] = -1;
    m_fx.server.addFault(fault);
    SharedLinkDialog dialog(m_fx.ann, QString(), m_fx.repoId,
                            QString::fromLatin1(QUrl::toPercentEncoding("/b.txt")));
    // A password other than the refused "short" one.
    field(&dialog, "Password")->setText("long enough");
    button(&dialog, "Generate link")->click();
    // Waits for exactly one box, then checks its text.
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.boxes.size(), 1, 10000);
    QCOMPARE(m_fx.boxes.first(), "Failed to generate share link: " + reason);
    QCOMPARE(field(&dialog, "Password")->text(), QString("long enough"));
    QCOMPARE(dialog.link(), QString());
    // Cleared so later tests reach the share-link endpoint without the fault.
    m_fx.server.clearFaults();
}

QTEST_MAIN(LinkDialogsTest)
#include "test_link_dialogs.moc"
