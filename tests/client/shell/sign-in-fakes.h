/*
 * Stand-ins for the tests of the sign-in and account dialogs: a SignInHost
 * that records the boxes it was asked to show and answers the text prompt
 * from a list, a way to answer a modal dialog that some code runs with
 * exec(), and the account store with both registered on a clean slate (no
 * settings, no registry values):
 *
 *     SignInEnvironment m_env;                  // member of the test
 *     m_env.install();                          // initTestCase
 *     QVERIFY(m_env.open());                    // init
 *     m_env.host.promptAnswers = {"https://a.example.org", std::nullopt};  // then cancel
 *     answerWhenShown<TwoFactorDialog>([](TwoFactorDialog *d) { d->reject(); });
 *     QCOMPARE(m_env.shown(), QStringList{"warning: ..."});
 *     m_env.close();                            // cleanup
 *     m_env.uninstall();                        // cleanupTestCase
 */
#ifndef TV_CLIENT_TEST_SIGN_IN_FAKES_H
#define TV_CLIENT_TEST_SIGN_IN_FAKES_H

#include "account-fakes.h"
#include "sign-in-host.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class FakeSignInHost : public SignInHost
{
public:
    explicit FakeSignInHost(QStringList *events) : m_events(events) { }

    void showWarningBox(const QString &text, QWidget *parent) override
    {
        m_events->append("warning: " + text);
        warningParents.append(parent);
    }
    void showInformationBox(const QString &text, QWidget *) override
    {
        m_events->append("information: " + text);
    }
    QString promptText(QWidget *, const QString &title, const QString &label, const QString &text,
                       bool *ok) override
    {
        m_events->append("prompt: " + title + " / " + label);
        promptInitialTexts.append(text);
        if (promptAnswers.isEmpty() || !promptAnswers.first()) {
            if (!promptAnswers.isEmpty())
                promptAnswers.removeFirst();
            *ok = false;
            return QString();
        }
        *ok = true;
        return *promptAnswers.takeFirst();
    }
    QString computerName() override { return storedComputerName; }
    void setComputerName(const QString &name) override { storedComputerName = name; }
    QString lastShibUrl() override { return storedLastShibUrl; }
    void setLastShibUrl(const QString &address) override { storedLastShibUrl = address; }

    void reset()
    {
        warningParents.clear();
        promptAnswers.clear();
        promptInitialTexts.clear();
        storedComputerName = QStringLiteral("test-desk");
        storedLastShibUrl.clear();
    }

    QList<QWidget *> warningParents;
    // The prompt's answers in turn; nullopt (or none left) cancels.
    QList<std::optional<QString>> promptAnswers;
    // The text each prompt started with.
    QStringList promptInitialTexts;
    QString storedComputerName = QStringLiteral("test-desk");
    QString storedLastShibUrl;

private:
    QStringList *m_events;
};

// The events of `events` that the user saw (boxes, prompts, dialogs), in
// order, without the daemon calls the account store makes.
inline QStringList shownToUser(const QStringList &events)
{
    QStringList shown;
    for (const QString &event : events) {
        if (!event.startsWith(QLatin1String("daemon: ")))
            shown.append(event);
    }
    return shown;
}

// Calls `answer` once on the first visible top-level widget of type T that
// shows up within `timeoutMs` (a dialog some code runs with exec()), from
// the event loop that dialog runs.
template<typename T>
void answerWhenShown(std::function<void(T *)> answer, int timeoutMs = 20000)
{
    auto *timer = new QTimer(qApp);
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, waited, timeoutMs]() {
        *waited += timer->interval();
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<T *>(widget);
            if (dialog && dialog->isVisible()) {
                timer->stop();
                timer->deleteLater();
                answer(dialog);
                return;
            }
        }
        if (*waited > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

// Forgets the settings store and the user's registry values of earlier
// tests (the test's HOME stays between runs).
inline void clearStoredSettings()
{
    QSettings().clear();
    QFile::remove(QDir::home().filePath(QStringLiteral(".config/tindervale/registry.ini")));
}

// The account store's environment (account-fakes.h) with a FakeSignInHost
// on the same event list.
class SignInEnvironment : public StoreEnvironment
{
public:
    void install()
    {
        StoreEnvironment::install();
        setSignInHost(&host);
    }
    void uninstall()
    {
        setSignInHost(nullptr);
        StoreEnvironment::uninstall();
    }
    // No stored settings, a new empty store, no events: null when the store
    // did not start.
    AccountManager *open()
    {
        clearStoredSettings();
        AccountManager *accounts = openStore();
        events.clear();
        host.reset();
        return accounts;
    }
    void close() { closeStore(); }
    // What the user saw so far.
    QStringList shown() const { return shownToUser(events); }

    FakeSignInHost host{&events};
};

#endif
