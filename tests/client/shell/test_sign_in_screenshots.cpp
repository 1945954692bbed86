// The sign-in and account dialogs in a real X server, each in its normal
// state and with its error showing, as the user sees them: no modal runner
// is installed, so the real message boxes and text prompt run, and a
// picture of a box takes in the window under it.
#include "account-fakes.h"
#include "account-settings-dialog.h"
#include "login-dialog.h"
#include "logout-view.h"
#include "screenshot.h"
#include "set-repo-password-dialog.h"
#include "shib-login-dialog.h"
#include "sign-in-fakes.h"
#include "ssl-confirm-dialog.h"
#include "test-certificate.h"
#include "test-server.h"
#include "two-factor-dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Calls `answer` once on the first visible top-level widget of type T that
// shows up (a dialog that some code runs with exec()), from the event loop
// that dialog runs.
template<typename T>
void answerWhenShown(std::function<void(T *)> answer)
{
    // Parented to the application so the timer outlives the caller. It polls every 20 ms and so
    // also runs inside the event loop of a dialog's exec().
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer]() {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<T *>(widget);
            if (dialog && dialog->isVisible()) {
                // Stopped and scheduled for deletion before answering, so `answer` runs once even
                // if it starts another modal loop or arms new watchers.
                timer->stop();
                timer->deleteLater();
                answer(dialog);
                return;
            }
        }
    });
    timer->start(20);
}

// Saves what the screen shows over all of `windows` (a box and the window
// under it) as the case `name`, without raising any of them.
bool saveScene(const QList<QWidget *> &windows, const QString &name)
{
    // The union of the frame geometries, so the picture holds the box and the window under it,
    // frames included.
    QRect area;
    for (QWidget *window : windows) {
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        area |= window->frameGeometry();
    }
    // Gives the windows time to finish painting before the screen is grabbed.
    QTest::qWait(300);
    // Window id 0 grabs from the whole screen, so whatever is on screen in that area is captured,
    // in the stacking order it already has.
    const QPixmap pixmap = windows.first()->screen()->grabWindow(0, area.x(), area.y(),
                                                                 area.width(), area.height());
    const QString path = tvtest::screenshotPath(name);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && pixmap.save(path);
}

// Takes the picture of the next message box with `under`, then closes it.
void shootNextBox(QWidget *under, const QString &name, bool *saved)
{
    answerWhenShown<QMessageBox>([under, name, saved](QMessageBox *box) {
        *saved = saveScene({under, box}, name);
        // The first button closes the box, so the code that ran it can carry on.
        box->buttons().first()->click();
    });
}

template<typename T>
T *child(QWidget *parent, const char *name)
{
    // Returns null when no child has that name; callers use the result without checking.
    return parent->findChild<T *>(QLatin1String(name));
}

} // namespace

class SignInScreenshots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void loginDialog();
    void twoFactorDialog();
    void singleSignOnPrompt();
    void webSignOnDialog();
    void webSignOnWithoutModule();
    void repoPasswordDialog();
    void certificateDialog();
    void accountSettingsDialog();
    void logoutView();

private:
    tvtest::TestServer m_server;
    StoreEnvironment m_env;
};

void SignInScreenshots::initTestCase()
{
    // The prompts are the real ones here; only the store's own stand-ins.
    m_env.install();
    // One server for every test; clearStoredSettings and a fresh store in init keep the tests
    // apart.
    QVERIFY(m_server.start());
}

void SignInScreenshots::cleanupTestCase()
{
    m_env.uninstall();
}

void SignInScreenshots::init()
{
    clearStoredSettings();
    QVERIFY(m_env.openStore());
}

void SignInScreenshots::cleanup()
{
    m_env.closeStore();
}

void SignInScreenshots::loginDialog()
{
    // An address stored in the history of used servers, which the server box can offer.
    QSettings().setValue("UsedServerAddresses/main", QStringList{"https://files.example.org"});
    SignInSettings settings;
    LoginDialog dialog(&settings, m_env.store.get());
    child<QComboBox>(&dialog, "mServerAddr")->setEditText("https://files.example.org");
    child<QLineEdit>(&dialog, "mUsername")->setText("ann@example.org");
    child<QLineEdit>(&dialog, "mPassword")->setText("secret");
    QVERIFY(!tvtest::saveScreenshot(&dialog, "login").isNull());

    // A server that refuses the connection.
    child<QComboBox>(&dialog, "mServerAddr")
            ->setEditText(QStringLiteral("http://127.0.0.1:%1").arg(tvtest::closedPort()));
    bool saved = false;
    shootNextBox(&dialog, "login-error", &saved);
    QTest::mouseClick(child<QPushButton>(&dialog, "mSubmitBtn"), Qt::LeftButton);
    // The error box runs inside the click's handling, so the test waits until the watcher has
    // pictured and closed it.
    QTRY_VERIFY_WITH_TIMEOUT(saved, 20000);

    Account account(QUrl("https://files.example.org"), "ann@example.org", QString());
    account.accountInfo.email = "ann@example.org";
    LoginDialog relogin(&settings, m_env.store.get());
    // The dialog set up for signing in again to a known account.
    relogin.setupForRelogin(account);
    QVERIFY(!tvtest::saveScreenshot(&relogin, "login-relogin").isNull());
}

void SignInScreenshots::twoFactorDialog()
{
    TwoFactorDialog dialog;
    QVERIFY(!tvtest::saveScreenshot(&dialog, "two-factor").isNull());
    bool saved = false;
    shootNextBox(&dialog, "two-factor-error", &saved);
    // Submitting the empty dialog brings up its error box.
    QTest::mouseClick(child<QPushButton>(&dialog, "mSubmit"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(saved, 20000);
}

void SignInScreenshots::singleSignOnPrompt()
{
    SignInSettings settings;
    LoginDialog dialog(&settings, m_env.store.get());
    QVERIFY(!tvtest::saveScreenshot(&dialog, "sso-login-dialog").isNull());
    bool promptSaved = false;
    bool errorSaved = false;
    answerWhenShown<QInputDialog>([&](QInputDialog *prompt) {
        promptSaved = saveScene({&dialog, prompt}, "sso-prompt");
        // A plain http address, which the sign-in dialog answers with an error box.
        prompt->setTextValue("http://files.example.org");
        // Both watchers are armed before the prompt is accepted, because accepting leads on to the
        // error box and then to the next prompt. The second prompt is rejected to end the flow.
        shootNextBox(&dialog, "sso-prompt-error", &errorSaved);
        answerWhenShown<QInputDialog>([](QInputDialog *again) { again->reject(); });
        prompt->accept();
    });
    QTest::mouseClick(child<QPushButton>(&dialog, "mSSOBtn"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(promptSaved && errorSaved, 20000);
}

void SignInScreenshots::webSignOnDialog()
{
    // The test server's sign-on page shows its sign-in form.
    ShibLoginDialog dialog(m_server.url(), "desk", m_env.store.get());
    dialog.show();
    // Waits until the web view has asked for the sign-on page, then leaves time for it to render.
    QTRY_VERIFY_WITH_TIMEOUT(!m_server.requests("^/shib-login$").isEmpty(), 30000);
    QTest::qWait(1500);
    QVERIFY(!tvtest::saveScreenshot(&dialog, "web-sign-on").isNull());
}

void SignInScreenshots::webSignOnWithoutModule()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    // An empty directory holds no web view module, so the dialog shows its error state.
    ShibLoginDialog dialog(m_server.url(), "desk", m_env.store.get(), nullptr, empty.path());
    dialog.show();
    QVERIFY(!tvtest::saveScreenshot(&dialog, "web-sign-on-no-module").isNull());
}

void SignInScreenshots::repoPasswordDialog()
{
    ServerRepo repo;
    repo.id = "7b2e1d8f-6c5e-4d4c-8b3a-2f1e0d9c8b7a";
    repo.name = "Quarterly reports";
    SetRepoPasswordDialog dialog(Account(), repo);
    QVERIFY(!tvtest::saveScreenshot(&dialog, "repo-password").isNull());
    child<QLineEdit>(&dialog, "mPassword")->setText("guess");
    // Calls the dialog's failure slot with an HTTP 400 error to put it in its error state without
    // a server.
    QVERIFY(QMetaObject::invokeMethod(&dialog, "requestFailed",
                                      Q_ARG(ApiError, ApiError::fromHttpError(400))));
    QVERIFY(!tvtest::saveScreenshot(&dialog, "repo-password-error").isNull());
}

void SignInScreenshots::certificateDialog()
{
    QTemporaryDir dir;
    // Two certificates for the same host. A null previous certificate gives the first-time dialog;
    // a different previous one gives the changed-certificate dialog.
    const QSslCertificate current
            = tvtest::makeCertificate(dir.path(), "current", "files.example.org").certificate;
    const QSslCertificate previous
            = tvtest::makeCertificate(dir.path(), "previous", "files.example.org").certificate;
    SslConfirmDialog first(QUrl("https://files.example.org"), current, QSslCertificate());
    QVERIFY(!tvtest::saveScreenshot(&first, "certificate").isNull());
    SslConfirmDialog changed(QUrl("https://files.example.org"), current, previous);
    QVERIFY(!tvtest::saveScreenshot(&changed, "certificate-changed").isNull());
}

void SignInScreenshots::accountSettingsDialog()
{
    Account account(QUrl("https://files.example.org"), "ann@example.org", "token");
    account.accountInfo.email = "ann@example.org";
    AccountSettingsDialog dialog(account, m_env.store.get(), &m_env.daemon);
    QVERIFY(!tvtest::saveScreenshot(&dialog, "account-settings").isNull());
    // An address without a scheme, which OK answers with an error box.
    child<QLineEdit>(&dialog, "mServerAddr")->setText("files.example.org");
    bool saved = false;
    shootNextBox(&dialog, "account-settings-error", &saved);
    QTest::mouseClick(child<QPushButton>(&dialog, "mOkBtn"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(saved, 20000);
}

void SignInScreenshots::logoutView()
{
    LogoutView view(m_env.store.get());
    view.setTabStyle();
    view.resize(420, 240);
    QVERIFY(!tvtest::saveScreenshot(&view, "logout-no-account").isNull());
    // Saving an account into the store while the view exists; the second picture shows the view
    // with that account.
    m_env.store->saveAccount(Account(QUrl("https://files.example.org"), "ann@example.org", ""));
    QVERIFY(!tvtest::saveScreenshot(&view, "logout").isNull());
}

QTEST_MAIN(SignInScreenshots)
#include "test_sign_in_screenshots.moc"
