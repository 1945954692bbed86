/*
 * Stand-ins for the tests of the sign-in and account dialogs: sign-in
 * settings kept in memory, a modal runner (modal-runner.h) that records the
 * message boxes and text prompts the code shows and answers them, and
 * answers the other dialogs it runs as the test asks, and the account store
 * with all of them on a clean slate (no settings, no registry values):
 *
 *     SignInEnvironment m_env;                  // member of the test
 *     m_env.install();                          // initTestCase
 *     QVERIFY(m_env.open());                    // init
 *     m_env.dialogs.promptAnswers = {"https://a.example.org", std::nullopt};  // then cancel
 *     m_env.dialogs.answerNext<TwoFactorDialog>([](TwoFactorDialog *d) { d->reject(); });
 *     ...
 *     QCOMPARE(m_env.shown(), QStringList{"warning: ..."});
 *     m_env.close();                            // cleanup
 *     m_env.uninstall();                        // cleanupTestCase
 */
#ifndef TV_CLIENT_TEST_SIGN_IN_FAKES_H
#define TV_CLIENT_TEST_SIGN_IN_FAKES_H

#include "account-fakes.h"
#include "modal-runner.h"
#include "sign-in-settings.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTest>

#include <functional>
#include <optional>

class FakeSignInSettings : public SignInSettings
{
public:
    QString computerName() override { return storedComputerName; }
    void setComputerName(const QString &name) override { storedComputerName = name; }
    QString lastShibUrl() override { return storedLastShibUrl; }
    void setLastShibUrl(const QString &address) override { storedLastShibUrl = address; }

    QString storedComputerName = QStringLiteral("test-desk");
    QString storedLastShibUrl;
};

// Every dialog run through runModal while installed: message boxes become
// "warning: TEXT", "information: TEXT" or "question: TEXT" events and are
// answered with their first button; text prompts become "prompt: TITLE /
// LABEL" events and are answered from promptAnswers; any other dialog gets
// the next queued answer, or runs for real (exec) when none is queued.
class DialogRecorder
{
public:
    explicit DialogRecorder(QStringList *events) : m_events(events) { }

    void install()
    {
        setModalRunner([this](QDialog *dialog) { return run(dialog); });
    }
    void uninstall() { setModalRunner(nullptr); }
    void reset()
    {
        boxParents.clear();
        promptAnswers.clear();
        promptInitialTexts.clear();
        m_answers.clear();
    }

    // Ends the next dialog of type T with `answer`, which must end it.
    template<typename T>
    void answerNext(std::function<void(T *)> answer)
    {
        m_answers.append([answer](QDialog *dialog) {
            auto *typed = qobject_cast<T *>(dialog);
            if (!typed) {
                QTest::qFail("another dialog than expected was run", __FILE__, __LINE__);
                dialog->reject();
                return;
            }
            answer(typed);
        });
    }
    int pendingAnswers() const { return int(m_answers.size()); }

    // The parent of each box, in order.
    QList<QWidget *> boxParents;
    // The prompt's answers in turn; nullopt (or none left) cancels.
    QList<std::optional<QString>> promptAnswers;
    // The text each prompt started with.
    QStringList promptInitialTexts;

private:
    int run(QDialog *dialog)
    {
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            const char *kind = box->icon() == QMessageBox::Warning       ? "warning: "
                               : box->icon() == QMessageBox::Information ? "information: "
                                                                         : "question: ";
            m_events->append(QLatin1String(kind) + box->text());
            boxParents.append(box->parentWidget());
            box->buttons().first()->click();
            return box->result();
        }
        if (auto *prompt = qobject_cast<QInputDialog *>(dialog)) {
            m_events->append("prompt: " + prompt->windowTitle() + " / " + prompt->labelText());
            promptInitialTexts.append(prompt->textValue());
            const std::optional<QString> answer
                    = promptAnswers.isEmpty() ? std::nullopt : promptAnswers.takeFirst();
            if (answer) {
                prompt->setTextValue(*answer);
                prompt->accept();
            } else {
                prompt->reject();
            }
            return prompt->result();
        }
        if (m_answers.isEmpty())
            return dialog->exec();
        m_answers.takeFirst()(dialog);
        return dialog->result();
    }

    QStringList *m_events;
    QList<std::function<void(QDialog *)>> m_answers;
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

// Forgets the settings store and the user's registry values of earlier
// tests (the test's HOME stays between runs).
inline void clearStoredSettings()
{
    QSettings().clear();
    QFile::remove(QDir::home().filePath(QStringLiteral(".config/tindervale/registry.ini")));
}

// The account store's environment (account-fakes.h) with the settings and
// the dialog recorder above, on one event list.
class SignInEnvironment : public StoreEnvironment
{
public:
    void install()
    {
        StoreEnvironment::install();
        dialogs.install();
    }
    void uninstall()
    {
        dialogs.uninstall();
        StoreEnvironment::uninstall();
    }
    // No stored settings, a new empty store, no events: null when the store
    // did not start.
    AccountManager *open()
    {
        clearStoredSettings();
        AccountManager *accounts = openStore();
        events.clear();
        dialogs.reset();
        settings = FakeSignInSettings();
        return accounts;
    }
    void close() { closeStore(); }
    // What the user saw so far.
    QStringList shown() const { return shownToUser(events); }

    FakeSignInSettings settings;
    DialogRecorder dialogs{&events};
};

#endif
