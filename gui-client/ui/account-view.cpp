/*
 * Builds the main window's account bar: an avatar button with a menu of all accounts, labels for
 * the current account's name and server link, and buttons for settings, library sort order and
 * refresh. onAccountChanged rebuilds the account menu from the account manager. Each account's
 * submenu and its entries carry a copy of the Account in their QAction data, which the slots read
 * back through senderAccount. Sign-out and removal both go through askDaemon, which runs a daemon
 * call alongside a library listing and keeps the view busy until both answer. It then finishes in
 * onLogoutAnswered or onUnsyncAnswered, which emit accountOperationFinished whether they succeeded
 * or failed. The event filter paints the avatar button as a round image and makes clicks on an
 * account's own menu entry trigger it.
 */
#include "account-view.h"

#include "account-manager.h"
#include "auto-login-service.h"
#include "avatar-service.h"
#include "cloud-browser-hooks.h"
#include "daemon-service.h"
#include "icon-button-label.h"
#include "main-window-collaborators.h"
#include "main-window-dialogs.h"
#include "message-boxes.h"
#include "paint-helpers.h"
#include "repo-owner.h"
#include "settings-manager.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// This is both the fixed size of the avatar button and the logical diameter of the round avatar
// painted on it.
const int kAvatarSize = 40;
const char kCheckedIcon[] = ":/images/account-checked.png";
const char kUncheckedIcon[] = ":/images/account-else.png";
const char kDefaultAvatar[] = ":/images/account.png";
const char kRefreshIcon[] = ":/images/toolbar/refresh-new.png";
const char kRefreshHoverIcon[] = ":/images/toolbar/refresh-orange.png";

QPixmap refreshPixmap(const char *path)
{
    return QIcon(QString::fromLatin1(path)).pixmap(20);
}

// The fully decoded host is what the menu entries and the server link show.
QString hostOf(const QUrl &url)
{
    return url.host(QUrl::FullyDecoded);
}

} // namespace

// Draws a white disc, then draws the pixmap with SourceIn, so the pixmap shows only inside the
// disc and the corners stay transparent. With size 40 and ratio 2, the image is 80×80 device
// pixels.
QImage roundAvatar(const QPixmap &pixmap, int size, double ratio)
{
    const QPixmap scaled = pixmap.scaled(qRound(size * ratio), qRound(size * ratio),
                                         Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const int side = static_cast<int>(size * ratio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(Qt::white));
    painter.drawEllipse(image.rect());
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.drawPixmap(image.rect(), scaled);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    painter.fillRect(image.rect(), Qt::transparent);
    painter.end();
    // With the ratio set, the 80×80 image paints as 40×40 logical pixels.
    image.setDevicePixelRatio(ratio);
    return image;
}

AccountView::AccountView(const MainWindowCollaborators &collaborators, QWidget *parent)
    : QWidget(parent),
      m_accounts(collaborators.accounts),
      m_settings(collaborators.settings),
      m_daemon(collaborators.daemon),
      m_dialogs(collaborators.dialogs),
      m_browser(collaborators.browser),
      m_avatars(collaborators.avatars),
      m_autoLogin(collaborators.autoLogin),
      m_accountBtn(new QToolButton),
      m_email(new QLabel(QStringLiteral("email"))),
      m_serverAddr(new QLabel(QStringLiteral("server"))),
      m_settingsBtn(new QPushButton),
      m_sortBtn(new QPushButton),
      m_refreshLabel(
              new IconButtonLabel(refreshPixmap(kRefreshIcon), refreshPixmap(kRefreshHoverIcon))),
      m_accountMenu(new QMenu(this)),
      m_sortMenu(new QMenu(this))
{
    setObjectName(QStringLiteral("AccountView"));
    auto *layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setContentsMargins(15, 12, 15, 12);

    m_accountBtn->setObjectName(QStringLiteral("mAccountBtn"));
    m_accountBtn->setAutoRaise(true);
    m_accountBtn->setText(tr("Account"));
    m_accountBtn->setAccessibleName(tr("Accounts"));
    m_accountBtn->setToolTip(tr("Accounts"));
    m_accountBtn->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(m_accountBtn);

    auto *labels = new QVBoxLayout;
    labels->setObjectName(QStringLiteral("verticalLayout_5"));
    labels->setSpacing(0);
    labels->setContentsMargins(10, -1, -1, -1);
    m_email->setObjectName(QStringLiteral("mEmail"));
    m_serverAddr->setObjectName(QStringLiteral("mServerAddr"));
    QFont small = m_serverAddr->font();
    small.setPointSize(10);
    m_serverAddr->setFont(small);
    // Making the link clickable is what lets linkActivated fire, which is connected to
    // visitServerInBrowser below.
    m_serverAddr->setTextInteractionFlags(Qt::LinksAccessibleByMouse
                                          | Qt::LinksAccessibleByKeyboard);
    m_serverAddr->setAccessibleName(tr("Server"));
    labels->addWidget(m_email);
    labels->addWidget(m_serverAddr);
    layout->addLayout(labels);
    layout->addItem(new QSpacerItem(248, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    m_settingsBtn->setObjectName(QStringLiteral("mSettingsPushButton"));
    m_settingsBtn->setToolTip(tr("settings"));
    m_settingsBtn->setAccessibleName(tr("Settings"));
    layout->addWidget(m_settingsBtn);
    m_sortBtn->setObjectName(QStringLiteral("mSortPushButton"));
    m_sortBtn->setToolTip(tr("sort"));
    m_sortBtn->setAccessibleName(tr("Sort libraries"));
    layout->addWidget(m_sortBtn);
    m_refreshLabel->setObjectName(QStringLiteral("mRefreshLabel"));
    m_refreshLabel->setToolTip(tr("refresh"));
    m_refreshLabel->setAccessibleName(tr("Refresh"));
    layout->addWidget(m_refreshLabel);

    m_accountMenu->setAccessibleName(tr("Accounts"));
    m_accountBtn->setMenu(m_accountMenu);
    m_accountBtn->setPopupMode(QToolButton::InstantPopup);
    // The button is the same size as the avatar, which paintAvatar draws at (0,0).
    m_accountBtn->setFixedSize(kAvatarSize, kAvatarSize);

    // Fills the menu and the labels for the accounts present when the view is built.
    onAccountChanged();
    connect(m_avatars, &AvatarService::avatarUpdated, this, &AccountView::updateAvatar);
    m_accountBtn->setCursor(Qt::PointingHandCursor);
    // Filters the button's paint events, which are replaced by paintAvatar, and the menu's mouse
    // releases (see eventFilter).
    m_accountBtn->installEventFilter(this);
    m_accountMenu->installEventFilter(this);
    connect(m_serverAddr, &QLabel::linkActivated, this, &AccountView::visitServerInBrowser);
    connect(m_refreshLabel, &IconButtonLabel::clicked, this, &AccountView::refresh);

    QAction *title = m_sortMenu->addAction(tr("Sort libraries by"));
    title->setEnabled(false);
    m_sortMenu->addSeparator();
    m_sortByTime = m_sortMenu->addAction(tr("Modification time"));
    m_sortByName = m_sortMenu->addAction(tr("Library names"));
    // Order 0 means modification time and 1 means library names, matching the chooseSortOrder
    // calls below. Any other stored value leaves both entries unchecked.
    const int order = m_settings->repoSortOrder();
    m_sortByTime->setIcon(QIcon(order == 0 ? kCheckedIcon : kUncheckedIcon));
    m_sortByName->setIcon(QIcon(order == 1 ? kCheckedIcon : kUncheckedIcon));
    m_sortByTime->setIconVisibleInMenu(true);
    m_sortByName->setIconVisibleInMenu(true);
    connect(m_sortByTime, &QAction::triggered, this, [this] { chooseSortOrder(0); });
    connect(m_sortByName, &QAction::triggered, this, [this] { chooseSortOrder(1); });
    m_sortMenu->setAccessibleName(tr("Sort libraries by"));
    m_sortBtn->setMenu(m_sortMenu);

    connect(m_settingsBtn, &QPushButton::clicked, this, &AccountView::slotShowSettingsDialog);
}

AccountView::~AccountView() = default;

// Falls back from the account's name to its display email, then to its username.
QString AccountView::accountLabel(const Account &account)
{
    if (!account.accountInfo.name.isEmpty())
        return account.accountInfo.name;
    const QString email = account.displayEmail();
    return email.isEmpty() ? account.username : email;
}

void AccountView::onAccountChanged()
{
    // A refill may run inside the signal of one of the old actions (a
    // switch, a sign-in): the old entries go once that signal is over.
    for (QAction *action : m_accountMenu->actions()) {
        m_accountMenu->removeAction(action);
        // Submenu actions belong to their submenus, so they are only removed here and are deleted
        // with the submenus below.
        if (action->parent() == m_accountMenu)
            action->deleteLater();
    }
    for (QMenu *menu : m_accountMenu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly))
        menu->deleteLater();

    const std::vector<Account> &accounts = m_accounts->accounts();
    // Only the first account in the manager's list gets the checked icon.
    for (size_t i = 0; i < accounts.size(); ++i) {
        const Account &account = accounts[i];
        // "&" in a name is a character, not a mnemonic.
        QString title = QStringLiteral("%1 (%2)").arg(
                accountLabel(account).replace(QLatin1Char('&'), QLatin1String("&&")),
                hostOf(account.serverUrl));
        if (!account.isValid())
            title += QStringLiteral(", ") + tr("not logged in");
        auto *submenu = new QMenu(title, m_accountMenu);
        submenu->setIcon(QIcon(i == 0 ? kCheckedIcon : kUncheckedIcon));
        // Every action of this submenu carries the same snapshot of the account. The slots act on
        // that copy until the next refill.
        const QVariant data = QVariant::fromValue(account);
        submenu->menuAction()->setData(data);
        // The menu does not trigger this action on a plain click. eventFilter triggers it when the
        // account's own entry is clicked.
        connect(submenu->menuAction(), &QAction::triggered, this,
                &AccountView::onAccountItemClicked);

        auto addEntry = [&](const QString &text, const char *icon, void (AccountView::*slot)()) {
            auto *action = new QAction(QIcon(QString::fromLatin1(icon)), text, submenu);
            action->setIconVisibleInMenu(true);
            action->setData(data);
            connect(action, &QAction::triggered, this, slot);
            submenu->addAction(action);
            return action;
        };
        submenu->setDefaultAction(
                addEntry(tr("Choose"), kCheckedIcon, &AccountView::onAccountItemClicked));
        addEntry(tr("Account settings"), ":/images/account-settings.png",
                 &AccountView::editAccountSettings);
        addEntry(account.isValid() ? tr("Logout") : tr("Login"), ":/images/logout.png",
                 &AccountView::toggleAccount);
        addEntry(tr("Delete"), ":/images/delete-account.png", &AccountView::deleteAccount);
        m_accountMenu->addMenu(submenu);
    }
    // The separator appears only when there is an account to separate from "Add an account".
    if (!accounts.empty())
        m_accountMenu->addSeparator();
    QAction *add = m_accountMenu->addAction(QIcon(QStringLiteral(":/images/add-account.png")),
                                            tr("Add an account"));
    add->setIconVisibleInMenu(true);
    connect(add, &QAction::triggered, this, &AccountView::showAddAccountDialog);

    updateAccountInfoDisplay();
}

void AccountView::updateAccountInfoDisplay()
{
    if (!m_accounts->hasAccount()) {
        m_email->setText(tr("No account"));
        m_serverAddr->clear();
        m_serverAddr->setToolTip(QString());
    } else {
        // A copy of the current account at the moment of this call.
        const Account account = m_accounts->currentAccount();
        // Plain text keeps markup characters in a name from being read as HTML.
        m_email->setTextFormat(Qt::PlainText);
        m_email->setText(accountLabel(account));
        m_serverAddr->setToolTip(tr("click to open the website"));
        // The URL and host are HTML-escaped because they are placed in rich text, in an href and
        // as the link text.
        const QString link = QStringLiteral("<a style=\"color:#A4A4A4; text-decoration: none;\" "
                                            "href=\"%1\">%2</a>")
                                     .arg(account.serverUrl.toString().toHtmlEscaped(),
                                          hostOf(account.serverUrl).toHtmlEscaped());
        if (account.serverInfo.proEdition)
            m_serverAddr->setText(
                    QStringLiteral("%1 <small>%2<small>").arg(link, tr("pro version")));
        else
            m_serverAddr->setText(link);
    }
    updateAvatar();
}

// A valid account gets its avatar from the avatar service by username; any other state gets the
// default image. paintAvatar later redraws whichever icon is set as a circle.
void AccountView::updateAvatar()
{
    m_accountBtn->setIconSize(QSize(kAvatarSize, kAvatarSize));
    const Account account = m_accounts->currentAccount();
    if (account.isValid()) {
        const QImage avatar = m_avatars->getAvatarByEmail(account.username);
        m_accountBtn->setIcon(QIcon(QPixmap::fromImage(avatar)));
    } else {
        m_accountBtn->setIcon(QIcon(QString::fromLatin1(kDefaultAvatar)));
    }
    m_accountBtn->update();
}

// This works only when the method runs as a slot triggered by a QAction carrying an Account; a
// direct call returns false.
bool AccountView::senderAccount(Account *account) const
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return false;
    *account = action->data().value<Account>();
    return true;
}

void AccountView::onAccountItemClicked()
{
    Account account;
    if (!senderAccount(&account))
        return;
    // A valid account goes to saveAccount; one without a valid login goes to reloginAccount
    // instead.
    if (account.isValid())
        m_accounts->saveAccount(account);
    else
        m_accounts->reloginAccount(account);
}

void AccountView::showAddAccountDialog()
{
    if (!m_dialogs->runSignIn(this))
        return;
    // The default-library offer is made only when the account just added is the only one.
    if (m_accounts->accounts().size() == 1)
        m_dialogs->offerDefaultLibrary(m_accounts->currentAccount(), window());
}

void AccountView::editAccountSettings()
{
    Account account;
    if (senderAccount(&account))
        m_dialogs->editAccount(account, this);
}

void AccountView::toggleAccount()
{
    Account account;
    if (!senderAccount(&account))
        return;
    if (account.isValid())
        logout(account);
    else
        login(account);
}

void AccountView::login(const Account &account)
{
    m_accounts->reloginAccount(account);
}

void AccountView::logout(const Account &account)
{
    // At most one daemon operation at a time. deleteAccount checks the same flag.
    if (m_busy)
        return;
    qWarning("Logging out current account %s", qUtf8Printable(account.username));
    askDaemon(account, false);
}

void AccountView::setBusy(bool busy)
{
    // No second account operation while one waits for the daemon; the
    // window goes on answering meanwhile.
    m_busy = busy;
    m_accountMenu->setEnabled(!busy);
    m_accountBtn->setEnabled(!busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void AccountView::askDaemon(const Account &account, bool unsync)
{
    setBusy(true);
    // The names of the account's libraries say which still sync should
    // the call fail. They are read beside it: before a sign-out's call,
    // which asks on the same lane; before or after an unsync, which goes on
    // the other lane (the lanes are not ordered), so that after an unsync
    // cut short they may still name a library that went.
    struct Call
    {
        // Two answers are awaited: the library listing and the daemon call. Whichever arrives
        // second makes the count reach 0 and runs the finish. For example, the listing first takes
        // it to 1, then the call takes it to 0.
        int waiting = 2;
        AccountCallResult result;
    };
    // Shared, so the state lives until the later of the two callbacks has run.
    auto call = std::make_shared<Call>();
    auto answered = [this, call, account, unsync] {
        if (--call->waiting > 0)
            return;
        setBusy(false);
        if (unsync)
            onUnsyncAnswered(account, call->result);
        else
            onLogoutAnswered(account, call->result);
    };
    m_daemon->libraries()->listSyncedRepos(
            this, [call, account, answered](const DaemonReply<std::vector<DaemonRepo>> &reply) {
                // If the listing brings no repos, no names are recorded, and stillSyncingText then
                // relies on the answered flag alone.
                for (const DaemonRepo &repo : reply.value) {
                    if (isRepoOfAccount(repo, account))
                        call->result.libraries.append(repo.name);
                }
                answered();
            });
    const QUrl server = daemonServerRoot(account.serverUrl);
    auto done = [call, answered](const DaemonAnswer &answer) {
        // Copies the daemon's answer into the DaemonAnswer part of the result, leaving the library
        // names from the listing untouched.
        static_cast<DaemonAnswer &>(call->result) = answer;
        answered();
    };
    // Removing an account unsyncs its libraries; a sign-out only removes their sync tokens.
    if (unsync)
        m_daemon->unsyncReposByAccount(server, account.username, this, done);
    else
        m_daemon->removeRepoTokensByAccount(server, account.username, this, done);
}

void AccountView::onLogoutAnswered(const Account &account, const AccountCallResult &result)
{
    if (!result.succeeded()) {
        // With its sync tokens the libraries would go on syncing for an
        // account that looks logged out: it stays logged in.
        showWarningBox(
                tr("Failed to remove local repos sync token: %1").arg(result.error.toHtmlEscaped())
                        + stillSyncingText(result) + QStringLiteral("<br><br>")
                        + tr("You are still logged in to this account."),
                this, Qt::RichText);
        // Emitted on failure as well, so whoever waits always hears that the operation has ended.
        emit accountOperationFinished();
        return;
    }
    // The token is cleared only after the cached files are cleaned and the browser windows are
    // closed.
    m_browser->cleanCachedFiles(account);
    m_browser->closeBrowserWindows(account);
    m_accounts->clearAccountToken(account);
    emit accountOperationFinished();
}

void AccountView::deleteAccount()
{
    Account account;
    if (!senderAccount(&account) || m_busy)
        return;
    // Names the account by display email, falling back to the username, escaped because the
    // question is rich text.
    const QString question
            = tr("Are you sure you want to remove account %1?<br><br>The account will be removed "
                 "locally. All syncing configuration will be removed too. The account at the "
                 "server "
                 "will not be affected.")
                      .arg(account.displayEmail().isEmpty()
                                   ? account.username.toHtmlEscaped()
                                   : account.displayEmail().toHtmlEscaped());
    // The busy flag is checked again after the question, because the dialog may run its own event
    // loop while another operation starts.
    if (!askYesOrNo(question, this, false, Qt::RichText) || m_busy)
        return;
    askDaemon(account, true);
}

void AccountView::onUnsyncAnswered(const Account &account, const AccountCallResult &result)
{
    if (!result.succeeded()) {
        // Removing the account would leave its libraries syncing with no
        // account left to stop them.
        showWarningBox(tr("Failed to unsync libraries of this account: %1")
                                       .arg(result.error.toHtmlEscaped())
                               + stillSyncingText(result) + QStringLiteral("<br><br>")
                               + tr("The account was not removed."),
                       this, Qt::RichText);
        emit accountOperationFinished();
        return;
    }
    // The account is removed only after its windows are closed and its cached files are cleaned.
    m_browser->closeBrowserWindows(account);
    m_browser->cleanCachedFiles(account);
    m_accounts->removeAccount(account);
    emit accountOperationFinished();
}

// With names listed, it returns "These libraries still sync: a, b". With no names and no answer,
// it returns a general warning. With an answer and no names, it returns nothing.
QString AccountView::stillSyncingText(const AccountCallResult &result) const
{
    if (!result.libraries.isEmpty()) {
        QStringList names;
        for (const QString &name : result.libraries)
            names.append(name.toHtmlEscaped());
        return QStringLiteral("<br><br>")
               + tr("These libraries still sync: %1").arg(names.join(", "));
    }
    if (!result.answered)
        return QStringLiteral("<br><br>") + tr("The libraries of this account still sync.");
    return QString();
}

// The link's own URL is ignored. Auto-login is started for the server's root path "/" instead.
void AccountView::visitServerInBrowser(const QString &)
{
    m_autoLogin->startAutoLogin(QStringLiteral("/"));
}

void AccountView::slotShowSettingsDialog()
{
    emit settingsRequested();
}

// Both icons are reset so exactly one entry is checked. Then the order is saved and listeners are
// told.
void AccountView::chooseSortOrder(int order)
{
    m_sortByTime->setIcon(QIcon(order == 0 ? kCheckedIcon : kUncheckedIcon));
    m_sortByName->setIcon(QIcon(order == 1 ? kCheckedIcon : kUncheckedIcon));
    m_settings->setRepoSortOrder(order);
    emit sortOrderUpdated();
}

// The icon is taken at 40×40 logical pixels and made round for the screen's pixel ratio. With
// focus, a 1.5 px ring is drawn inside the edge at (1,1,38,38).
void AccountView::paintAvatar()
{
    const double ratio = globalDevicePixelRatio();
    const QPixmap icon = m_accountBtn->icon().pixmap(QSize(kAvatarSize, kAvatarSize), QIcon::Normal,
                                                     QIcon::Off);
    const QImage image = roundAvatar(icon, kAvatarSize, ratio);
    QPainter painter(m_accountBtn);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QPoint(0, 0), image);
    if (m_accountBtn->hasFocus()) {
        painter.setPen(QPen(QColor("#0000EE"), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(1, 1, kAvatarSize - 2, kAvatarSize - 2));
    }
}

bool AccountView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_accountBtn && event->type() == QEvent::Paint) {
        paintAvatar();
        // Returning true stops the button's own painting, so its icon and frame are never drawn
        // over the round avatar.
        return true;
    }
    if (watched == m_accountMenu && event->type() == QEvent::MouseButtonRelease) {
        // A click on an account's own entry switches to it; the menu opens
        // submenus on such clicks but does not trigger them. Plain entries
        // are triggered by the menu itself, once.
        auto *mouse = static_cast<QMouseEvent *>(event);
        QAction *action = m_accountMenu->actionAt(mouse->position().toPoint());
        // Only actions that open a submenu, the account entries, are triggered here. Plain entries
        // fall through so the menu triggers them itself.
        if (action && action->menu())
            action->trigger();
    }
    // All other events continue unchanged.
    return QWidget::eventFilter(watched, event);
}
