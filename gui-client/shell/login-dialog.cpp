// The sign-in dialog's form and its password road; single sign-on is in
// login-dialog-sso.cpp.
#include "login-dialog.h"

#include "account-manager.h"
#include "desktop-helpers.h"
#include "message-boxes.h"
#include "modal-runner.h"
#include "preconfiguration.h"
#include "request-lifetime.h"
#include "server-info-requests.h"
#include "sign-in-requests.h"
#include "sign-in-settings.h"
#include "two-factor-dialog.h"
#include "ui_login-dialog.h"

#include <QCompleter>
#include <QSettings>

namespace {

// The server address a new dialog offers; set by the build.
const char kDefaultServerAddress[] = TV_DEFAULT_SERVER_ADDRESS;

// The remembered addresses are stored as one string list under this group and key.
const char kUsedAddressesGroup[] = "UsedServerAddresses";
const char kUsedAddressesKey[] = "main";

// Returns an empty list when nothing has been recorded yet.
QStringList readUsedAddresses()
{
    QSettings settings;
    settings.beginGroup(kUsedAddressesGroup);
    return settings.value(kUsedAddressesKey).toStringList();
}

// Other codes give an empty string, which makes the caller show a plain "Failed to login". For
// example, 403 shows "Failed to login", while 429 appends the wait message.
QString loginFailureReason(int httpCode)
{
    switch (httpCode) {
    case 400:
        return LoginDialog::tr("Incorrect email or password");
    case 429:
        return LoginDialog::tr("Logging in too frequently, please wait a minute");
    case 500:
        return LoginDialog::tr("Internal Server Error");
    default:
        return QString();
    }
}

bool hasScheme(const QString &address)
{
    const QString text = address.trimmed();
    return text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
           || text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
}

} // namespace

LoginDialog::LoginDialog(SignInSettings *settings, AccountManager *accounts, QWidget *parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::LoginDialog>()),
      m_settings(settings),
      m_accounts(accounts)
{
    m_ui->setupUi(this);
    setWindowTitle(tr("Add an account"));
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    connect(&m_ssoStatusTimer, &QTimer::timeout, this, &LoginDialog::checkClientSSOStatus);
    // This is the default poll interval; setSignOnPolling can change it before a sign-on starts.
    m_ssoStatusTimer.setInterval(3000);

    m_ui->mStatusText->clear();
    m_ui->mLogo->setPixmap(QPixmap(QStringLiteral(":/images/lumivar-32.png")));

    // The fixed "https://" only stands for the scheme a bare host name gets:
    // an address that names its own (a recorded one, "http://...") shows it
    // once.
    const auto showPrefix = [this](const QString &text) {
        m_ui->label->setVisible(!hasScheme(text));
    };
    connect(m_ui->mServerAddr, &QComboBox::currentTextChanged, this, showPrefix);
    connect(m_ui->mServerAddr, &QComboBox::editTextChanged, this, showPrefix);
    fillServerBox();
    // The change signals fire only on later edits, so the label is set once here for the initial
    // text.
    m_ui->label->setVisible(!hasScheme(m_ui->mServerAddr->currentText()));

    // Without a completer, typing is not auto-filled from the remembered addresses.
    if (m_ui->mServerAddr->isEditable())
        m_ui->mServerAddr->setCompleter(nullptr);
    m_ui->mAutomaticLogin->setChecked(true);
    m_ui->mComputerName->setText(m_settings->computerName());

    connect(m_ui->mSubmitBtn, &QPushButton::clicked, this, &LoginDialog::doLogin);

    const QRect screen = getScreenGeometry(0);
    // The dialog is centred on the first screen, but only when that screen reports a geometry.
    if (!screen.isEmpty())
        move(screen.center() - rect().center());

    connect(m_ui->mSSOBtn, &QPushButton::clicked, this, &LoginDialog::loginWithShib);
}

LoginDialog::~LoginDialog() = default;

// With "PreconfigureServerAddrOnly" set and an address preconfigured, the box holds just that one
// address and cannot be edited. Otherwise it lists the remembered addresses, plus the
// preconfigured one if it is missing, and the edit text shows the build's default address rather
// than the first remembered one.
void LoginDialog::fillServerBox()
{
    const QString preconfigured = readPreconfiguredString(QStringLiteral("PreconfigureServerAddr"));
    const bool preconfiguredOnly
            = readPreconfiguredValue(QStringLiteral("PreconfigureServerAddrOnly")).toBool();
    QComboBox *box = m_ui->mServerAddr;
    if (preconfiguredOnly && !preconfigured.isEmpty()) {
        box->setMaxCount(1);
        box->insertItem(0, preconfigured);
        box->setCurrentIndex(0);
        box->setEditable(false);
        return;
    }
    QStringList addresses = readUsedAddresses();
    if (!preconfigured.isEmpty() && !addresses.contains(preconfigured))
        addresses.append(preconfigured);
    box->addItems(addresses);
    box->clearEditText();
    box->setEditText(QString::fromUtf8(kDefaultServerAddress));
}

void LoginDialog::setupForRelogin(const Account &account)
{
    setWindowTitle(tr("Re-login"));
    m_ui->mTitle->setText(tr("Re-login"));

    QComboBox *box = m_ui->mServerAddr;
    // Cleared before the one-item limit, so the re-login account's server is the only choice.
    box->clear();
    box->setMaxCount(1);
    box->insertItem(0, account.serverUrl.toString());
    box->setCurrentIndex(0);
    box->setEditable(false);

    m_ui->mUsername->setText(account.displayEmail());
    m_ui->mPassword->setFocus(Qt::OtherFocusReason);
    m_ui->mAutomaticLogin->setChecked(account.isAutomaticLogin);
}

QUrl LoginDialog::signInUrl(const QUrl &serverUrl)
{
    const QString text = serverUrl.toString();
    // A plain-http server (the form's own example) is asked as typed; a
    // bare host name gets https.
    if (text.startsWith(QLatin1String("https://")) || text.startsWith(QLatin1String("http://")))
        return serverUrl;
    return QUrl(QStringLiteral("https://") + text, QUrl::TolerantMode);
}

void LoginDialog::setSignOnPolling(int intervalMs, int timeLimitMs)
{
    m_ssoStatusTimer.setInterval(intervalMs);
    m_ssoTimeLimitMs = timeLimitMs;
}

// Checks run in form order and stop at the first failure. The computer name is trimmed only for
// the emptiness test; it is stored untrimmed and written back to the settings.
bool LoginDialog::validateInputs()
{
    const QString serverText = m_ui->mServerAddr->currentText();
    if (serverText.isEmpty()) {
        showWarningBox(tr("Please enter the server address"), this);
        return false;
    }
    const QUrl serverUrl(serverText, QUrl::StrictMode);
    if (!serverUrl.isValid()) {
        showWarningBox(tr("%1 is not a valid server address").arg(serverText), this);
        return false;
    }
    if (m_ui->mUsername->text().isEmpty()) {
        showWarningBox(tr("Please enter the username"), this);
        return false;
    }
    if (m_ui->mPassword->text().isEmpty()) {
        showWarningBox(tr("Please enter the password"), this);
        return false;
    }
    if (m_ui->mComputerName->text().trimmed().isEmpty()) {
        showWarningBox(tr("Please enter the computer name"), this);
        return false;
    }

    m_serverUrl = serverUrl;
    m_username = m_ui->mUsername->text();
    m_password = m_ui->mPassword->text();
    m_computerName = m_ui->mComputerName->text();
    m_settings->setComputerName(m_computerName);
    return true;
}

void LoginDialog::recordServerAddress(const QString &address)
{
    // Removing the address before putting it in front keeps each address once, most recent first.
    // For example, recording b into [a, b, c] gives [b, a, c].
    QStringList addresses = readUsedAddresses();
    addresses.removeAll(address);
    addresses.prepend(address);
    QSettings settings;
    settings.beginGroup(kUsedAddressesGroup);
    settings.setValue(kUsedAddressesKey, addresses);
}

void LoginDialog::setFormEnabled(bool enabled)
{
    m_ui->mServerAddr->setEnabled(enabled);
    m_ui->mUsername->setEnabled(enabled);
    m_ui->mPassword->setEnabled(enabled);
    m_ui->mSubmitBtn->setEnabled(enabled);
    m_ui->mComputerName->setEnabled(enabled);
    m_ui->mSSOBtn->setEnabled(enabled);
}

void LoginDialog::doLogin()
{
    if (!validateInputs()) {
        // Only a retry after the two-factor dialog comes here disabled.
        if (!m_ui->mSubmitBtn->isEnabled()) {
            setFormEnabled(true);
            m_ui->mStatusText->clear();
        }
        return;
    }
    // The address is recorded before any answer, so even a failed sign-in remembers it.
    recordServerAddress(m_serverUrl.toString());
    // Clears a cancellation left by an earlier close, so the answers to this sign-in are handled.
    m_abandoned = false;

    m_ui->mStatusText->setText(tr("Logging in..."));
    setFormEnabled(false);

    if (m_loginRequest)
        m_loginRequest->deleteLater();

    const QUrl url = signInUrl(m_serverUrl);
    // Kept until the next sign-in: the two-factor test reads its reply.
    auto *request = new LoginRequest(url, m_username, m_password, m_computerName);
    request->setParent(this);
    m_loginRequest = request;

    // The two-factor token and the trust-device choice from the last TwoFactorDialog stay set for
    // every later sign-in made by this dialog.
    if (!m_twoFactorToken.isEmpty())
        request->setHeader(QStringLiteral("X-LUMIVAR-OTP"), m_twoFactorToken);
    if (m_rememberDevice)
        request->setHeader(QStringLiteral("X-LUMIVAR-2FA-TRUST-DEVICE"), QStringLiteral("1"));
    if (AccountManager *accounts = m_accounts) {
        // The stored device token is looked up by the decoded host and the user name as typed.
        const Account stored
                = accounts->getAccountByHostAndUsername(url.host(QUrl::FullyDecoded), m_username);
        if (!stored.t2faToken.isEmpty())
            request->setHeader(QStringLiteral("X-LUMIVAR-T2FA"), stored.t2faToken);
    }

    // Queued: the answers may open modal boxes, which must not run inside
    // the reply's own signal.
    connect(request, &LoginRequest::success, this, &LoginDialog::loginSuccess,
            Qt::QueuedConnection);
    connect(request, &LoginRequest::failed, this, &LoginDialog::loginFailed, Qt::QueuedConnection);
    request->send();
}

void LoginDialog::loginSuccess(const QString &token, const QString &t2faToken)
{
    if (m_abandoned)
        return;
    // The stored server address is the sign-in form, which always carries a scheme.
    const Account account(signInUrl(m_serverUrl), m_username, token, 0, false, true, t2faToken);
    fetchAccountInfo(account);
}

void LoginDialog::fetchAccountInfo(const Account &account)
{
    // The account is captured by value, so the success handler stores exactly the account whose
    // information was fetched.
    auto *request = keepWhileRunning(new FetchAccountInfoRequest(account), this);
    connect(
            request, &FetchAccountInfoRequest::success, this,
            [this, account](const AccountInfo &info) { onFetchAccountInfoSuccess(account, info); },
            Qt::QueuedConnection);
    connect(request, &FetchAccountInfoRequest::failed, this, &LoginDialog::onFetchAccountInfoFailed,
            Qt::QueuedConnection);
    request->send();
}

void LoginDialog::onFetchAccountInfoSuccess(const Account &signedIn, const AccountInfo &info)
{
    if (m_abandoned)
        return;
    AccountManager *accounts = m_accounts;
    if (!accounts) {
        showWarningBox(tr("Failed to login"), this);
        setFormEnabled(true);
        m_ui->mStatusText->clear();
        return;
    }
    // Stored under the server's e-mail, whatever name the user typed.
    Account account = signedIn;
    account.username = info.email;
    // The checkbox is read when the answer arrives, not when the form was submitted.
    account.isAutomaticLogin = m_ui->mAutomaticLogin->isChecked();
    accounts->saveAccount(account);
    accounts->updateAccountInfo(account, info);
    accept();
}

void LoginDialog::onFetchAccountInfoFailed(const ApiError &error)
{
    loginFailed(error);
}

// This also handles account-info failures from either road, so a network error there re-enables
// the form in the same way.
void LoginDialog::loginFailed(const ApiError &error)
{
    if (m_abandoned)
        return;
    if (error.type() == ApiError::Network) {
        showWarningBox(tr("Network Error:\n %1").arg(error.networkErrorString()), this);
        setFormEnabled(true);
        m_ui->mStatusText->clear();
        return;
    }

    const QNetworkReply *reply = m_loginRequest ? m_loginRequest->reply() : nullptr;
    // Reads the reply of the latest password request. After a single-sign-on account-info failure,
    // that is null or belongs to an earlier password sign-in.
    const bool twoFactorRequired = reply && reply->hasRawHeader("X-LUMIVAR-OTP")
                                   && reply->rawHeader("X-LUMIVAR-OTP") == "required";
    if (twoFactorRequired) {
        TwoFactorDialog dialog;
        if (runModal(&dialog) == QDialog::Accepted) {
            m_twoFactorToken = dialog.token();
            m_rememberDevice = dialog.rememberDevice();
            if (!m_twoFactorToken.isEmpty()) {
                // The form is still disabled at this point. That is why doLogin re-enables it when
                // validation fails.
                doLogin();
                return;
            }
        }
        // A cancelled two-factor dialog or an empty token gives the form back without retrying.
        setFormEnabled(true);
        m_ui->mStatusText->clear();
        return;
    }

    // Errors that are neither network nor HTTP get no reason text.
    const QString reason = error.type() == ApiError::Http
                                   ? loginFailureReason(error.httpErrorCode())
                                   : QString();
    showWarningBox(reason.isEmpty() ? tr("Failed to login") : tr("Failed to login: %1").arg(reason),
                   this);
    setFormEnabled(true);
    m_ui->mStatusText->clear();
}
