// The user-name completer with requests the test answers: searches only
// after a typing pause, one per text at a time, answers from its bounded
// cache, stale answers not shown, the signed-in user left out, a choice by
// keyboard, and avatars that reach only their own user's row.
#include "avatar-service.h"
#include "share-fakes.h"
#include "user-name-completer.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

namespace {

QStringList popupRows(const LumivarUserNameCompleter &completer)
{
    QStringList rows;
    for (int i = 0; i < completer.popup()->topLevelItemCount(); ++i)
        rows << completer.popup()->topLevelItem(i)->text(1);
    return rows;
}

QImage picture(Qt::GlobalColor colour)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The colour at the middle of a row's avatar.
QColor avatarColour(const LumivarUserNameCompleter &completer, int row)
{
    const QIcon icon = completer.popup()->topLevelItem(row)->icon(0);
    return icon.pixmap(4, 4).toImage().pixelColor(2, 2);
}

} // namespace

class UserNameCompleterTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void searchesAfterPause();
    void staleAnswerCachedNotShown();
    void cacheAndInFlight();
    void cacheIsBounded();
    void signedInUserLeftOut();
    void chooseByKeyboard();
    void avatarsByExactEmail();

private:
    // Types `text` as the user does and lets the pause end.
    void typeAndPause(const QString &text);

    std::unique_ptr<QWidget> m_window;
    QLineEdit *m_editor = nullptr;
    FakeShareRequests m_requests;
    std::unique_ptr<AvatarService> m_avatars;
    LumivarUserNameCompleter *m_completer = nullptr;
    qint64 m_now = 1000000;
};

void UserNameCompleterTest::init()
{
    m_requests = FakeShareRequests();
    m_avatars = std::make_unique<AvatarService>(nullptr);
    m_window = std::make_unique<QWidget>();
    m_editor = new QLineEdit(m_window.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_editor->setFocus();
    const Account account(QUrl("http://127.0.0.1:1/"), "me@x.com", "token");
    m_completer = new LumivarUserNameCompleter(account, m_editor, &m_requests, m_avatars.get());
    m_completer->setClock([this] { return m_now; });
}

void UserNameCompleterTest::cleanup()
{
    m_window.reset();
    m_avatars.reset();
}

void UserNameCompleterTest::typeAndPause(const QString &text)
{
    QTest::keyClicks(m_editor, text);
    QTest::qWait(LumivarUserNameCompleter::kSearchDelayMs + 100);
}

void UserNameCompleterTest::searchesAfterPause()
{
    // Keys closer together than the pause: no search yet.
    QTest::keyClicks(m_editor, "bo");
    QTest::qWait(50);
    QTest::keyClicks(m_editor, "b");
    QCOMPARE(m_requests.searches.size(), 0);
    QTest::qWait(LumivarUserNameCompleter::kSearchDelayMs + 100);
    QCOMPARE(m_requests.searches.size(), 1);
    QCOMPARE(m_requests.searches[0]->pattern(), QString("bob"));

    // Text set by the program, or white space alone, searches nothing.
    m_editor->setText("carl");
    QTest::qWait(LumivarUserNameCompleter::kSearchDelayMs + 100);
    m_editor->clear();
    typeAndPause("   ");
    QCOMPARE(m_requests.searches.size(), 1);
}

void UserNameCompleterTest::staleAnswerCachedNotShown()
{
    typeAndPause("bo");
    typeAndPause("b");
    QCOMPARE(m_requests.searches.size(), 2);

    emit m_requests.searches[1]->success({shareUser("bob@x.com", "Bob")});
    QCOMPARE(popupRows(*m_completer), QStringList({"Bob <bob@x.com>"}));
    QVERIFY(m_completer->popup()->isVisible());

    // The shorter text's answer comes last: kept, not shown.
    emit m_requests.searches[0]->success(
            {shareUser("bo@x.com", "Bo"), shareUser("bob@x.com", "Bob")});
    QCOMPARE(popupRows(*m_completer), QStringList({"Bob <bob@x.com>"}));
    QCOMPARE(m_completer->cachedSearchCount(), 2);

    // An empty answer (or a failed one) leaves the open popup alone.
    QTest::keyClick(m_editor, Qt::Key_Backspace);
    QTest::keyClick(m_editor, Qt::Key_Backspace);
    typeAndPause("bx");
    emit m_requests.searches.last()->success({});
    QVERIFY(m_completer->popup()->isVisible());
    QCOMPARE(popupRows(*m_completer), QStringList({"Bob <bob@x.com>"}));
}

void UserNameCompleterTest::cacheAndInFlight()
{
    typeAndPause("ann");
    QCOMPARE(m_requests.searches.size(), 1);
    // Pausing again on the same text while it is asked: no second request.
    QTest::keyClick(m_editor, Qt::Key_Backspace);
    typeAndPause("n");
    QCOMPARE(m_requests.searches.size(), 1);
    emit m_requests.searches[0]->success({shareUser("ann@x.com", "Ann")});

    // Within 5000 ms: from the cache.
    m_completer->popup()->hide();
    m_now += LumivarUserNameCompleter::kCacheLifetimeMs - 1;
    QTest::keyClick(m_editor, Qt::Key_Backspace);
    typeAndPause("n");
    QCOMPARE(m_requests.searches.size(), 1);
    QCOMPARE(popupRows(*m_completer), QStringList({"Ann <ann@x.com>"}));

    // Later: asked again.
    m_now += 1;
    QTest::keyClick(m_editor, Qt::Key_Backspace);
    typeAndPause("n");
    QCOMPARE(m_requests.searches.size(), 2);

    // A failed search leaves nothing in flight: the next pause asks again.
    emit m_requests.searches[1]->failed(ApiError::fromHttpError(500));
    QTest::keyClick(m_editor, Qt::Key_Backspace);
    typeAndPause("n");
    QCOMPARE(m_requests.searches.size(), 3);
}

void UserNameCompleterTest::cacheIsBounded()
{
    const int many = LumivarUserNameCompleter::kMaxCachedSearches + 10;
    for (int i = 0; i < many; ++i) {
        // The pause itself is tested above; here it ends at once.
        m_editor->setText(QString("u%1").arg(i));
        m_completer->autoSuggest();
        emit m_requests.searches.last()->success({shareUser(QString("u%1@x.com").arg(i), "U")});
        m_now += 10;
    }
    QCOMPARE(m_completer->cachedSearchCount(), LumivarUserNameCompleter::kMaxCachedSearches);

    // The newest stay; expired ones go at the next answer.
    m_editor->clear();
    typeAndPause(QString("u%1").arg(many - 1));
    QCOMPARE(m_requests.searches.size(), many);
    m_now += LumivarUserNameCompleter::kCacheLifetimeMs;
    m_editor->clear();
    typeAndPause("fresh");
    emit m_requests.searches.last()->success({});
    QCOMPARE(m_completer->cachedSearchCount(), 1);
}

void UserNameCompleterTest::signedInUserLeftOut()
{
    typeAndPause("x.com");
    emit m_requests.searches[0]->success(
            {shareUser("me@x.com", "Me"), shareUser("b@x.com", "B", "b@home")});
    QCOMPARE(popupRows(*m_completer), QStringList({"B <b@home>"}));

    // Only the signed-in user: the popup opens empty.
    m_completer->popup()->hide();
    typeAndPause("m");
    emit m_requests.searches[1]->success({shareUser("me@x.com", "Me")});
    QCOMPARE(popupRows(*m_completer), QStringList());
}

void UserNameCompleterTest::chooseByKeyboard()
{
    QSignalSpy returns(m_editor, &QLineEdit::returnPressed);
    typeAndPause("b");
    emit m_requests.searches[0]->success(
            {shareUser("bo@x.com", "Bo"), shareUser("bob@x.com", "Bob")});
    QTreeWidget *popup = m_completer->popup();
    QVERIFY(popup->isVisible());
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);

    QVERIFY(!popup->isVisible());
    QCOMPARE(m_editor->text(), QString("Bob"));
    QCOMPARE(m_completer->selectedUser().email, QString("bob@x.com"));
    QCOMPARE(returns.size(), 1);
    // Setting the name searched nothing.
    QTest::qWait(LumivarUserNameCompleter::kSearchDelayMs + 100);
    QCOMPARE(m_requests.searches.size(), 1);

    // Editing forgets the choice once the pause ends.
    typeAndPause("x");
    QVERIFY(!m_completer->selectedUser().isValid());

    // Escape closes the popup without a choice; a letter goes to the field.
    emit m_requests.searches.last()->success({shareUser("bobx@x.com", "Bobx")});
    QVERIFY(popup->isVisible());
    QTest::keyClick(popup, Qt::Key_Escape);
    QVERIFY(!popup->isVisible());
    QVERIFY(!m_completer->selectedUser().isValid());
    popup->show();
    QTest::keyClick(popup, Qt::Key_Y);
    QVERIFY(!popup->isVisible());
    QCOMPARE(m_editor->text(), QString("Bobxy"));
}

void UserNameCompleterTest::avatarsByExactEmail()
{
    typeAndPause("a");
    emit m_requests.searches[0]->success({shareUser("a@x.com", "A"), shareUser("aa@x.com", "AA"),
                                          shareUser("c@x.com", "C", "a@x.com.au")});
    QCOMPARE(popupRows(*m_completer),
             QStringList({"A <a@x.com>", "AA <aa@x.com>", "C <a@x.com.au>"}));
    const QColor before = avatarColour(*m_completer, 1);

    emit m_avatars->avatarUpdated("a@x.com", picture(Qt::red));
    QCOMPARE(avatarColour(*m_completer, 0), QColor(Qt::red));
    QCOMPARE(avatarColour(*m_completer, 1), before);
    QCOMPARE(avatarColour(*m_completer, 2), before);

    // A row shown with its contact e-mail still gets its own avatar.
    emit m_avatars->avatarUpdated("c@x.com", picture(Qt::blue));
    QCOMPARE(avatarColour(*m_completer, 2), QColor(Qt::blue));
}

QTEST_MAIN(UserNameCompleterTest)
#include "test_user_name_completer.moc"
