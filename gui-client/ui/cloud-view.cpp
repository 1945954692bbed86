/*
 * Builds and runs the main panel. buildForm lays out the header, drop area and footer, and the
 * constructor inserts the account row and tab widget between them. It also wires the buttons and
 * subscribes to the daemon, account store, server status and customization services.
 * onAccountChanged is the central refresh: it re-brands the header, rebuilds the optional tabs,
 * refreshes every tab and updates the quota bar. refreshStatusBar fills the footer's rates
 * whenever the daemon reports new ones or starts or stops answering. The event filter moves the
 * frameless window by its header and turns folder drops into showCreateRepoDialog.
 */
#include "cloud-view.h"

#include "account-manager.h"
#include "account-view.h"
#include "activities-tab.h"
#include "brand.h"
#include "create-repo-dialog.h"
#include "customization-service.h"
#include "daemon-service.h"
#include "desktop-helpers.h"
#include "icon-font.h"
#include "lumivar-tab-widget.h"
#include "main-window-dialogs.h"
#include "modal-runner.h"
#include "panel-texts.h"
#include "repos-tab.h"
#include "search-tab.h"
#include "server-status-service.h"
#include "starred-files-tab.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSizeGrip>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// The daemon's transfer rates are polled at this interval, in milliseconds, while the panel is
// visible; the two colours are the drop frame's dashed border at rest and while a folder is
// dragged over it.
const int kRefreshIntervalMs = 1000;
const char kDropBorderIdle[] = "#E4E4E4";
const char kDropBorderActive[] = "#0000EE";

// Positions in the tab widget: Libraries and Starred are always added first, so Activities lands
// at 2 and Search at 3, but only when updateTabs adds them.
enum TabIndex { LibrariesTab = 0, StarredTab = 1, ActivitiesTabIndex = 2, SearchTabIndex = 3 };

QString cloudHostOf(const QUrl &url)
{
    return url.host(QUrl::FullyDecoded);
}

// A 10-pixel pixmap, used for the footer's rate arrows.
QPixmap smallPixmap(const QString &path)
{
    return QIcon(path).pixmap(10);
}

} // namespace

// Order matters: buildForm must run first because every later step uses the widgets it creates,
// and the account row and tabs go into its layout only after they are built.
CloudView::CloudView(const MainWindowCollaborators &collaborators, QWidget *parent)
    : QWidget(parent), m_collaborators(collaborators)
{
    setObjectName(QStringLiteral("CloudView"));
    buildForm();

    // The header.
    setupLogoAndBrand();
    // One colour for every state the icon font knows, so the header glyphs look the same whether
    // disabled, pressed or selected.
    QVariantMap glyphColors;
    for (const char *state : {"color", "color-disabled", "color-active", "color-selected"})
        glyphColors.insert(QString::fromLatin1(state), QColor("#808081"));
    // The placeholder texts from buildForm are cleared so only icons show; without the icon font
    // the buttons stay blank but keep their tooltips and accessible names.
    m_minimizeBtn->setText(QString());
    m_minimizeBtn->setToolTip(tr("Minimize"));
    m_minimizeBtn->setAccessibleName(tr("Minimize"));
    m_closeBtn->setText(QString());
    m_closeBtn->setToolTip(tr("Close"));
    m_closeBtn->setAccessibleName(tr("Close"));
    if (IconFont *font = IconFont::instance()) {
        m_minimizeBtn->setIcon(font->icon(0xF068, glyphColors));
        m_closeBtn->setIcon(font->icon(0xF00D, glyphColors));
    }
    connect(m_minimizeBtn, &QPushButton::clicked, this, &CloudView::onMinimizeBtnClicked);
    connect(m_closeBtn, &QPushButton::clicked, this, &CloudView::onCloseBtnClicked);
    // Presses on the header are caught in eventFilter to drag the frameless window.
    m_header->installEventFilter(this);

    // The account row.
    m_accountView = new AccountView(collaborators);
    connect(m_accountView, &AccountView::refresh, this, &CloudView::onRefreshClicked);
    connect(m_accountView, &AccountView::sortOrderUpdated, this, &CloudView::onSortOrderUpdated);
    connect(m_accountView, &AccountView::settingsRequested, this, &CloudView::settingsRequested);
    // The signed-out page's "Add an account" link.
    connect(collaborators.accounts, &AccountManager::requireAddAccount, m_accountView,
            &AccountView::showAddAccountDialog);

    // The tabs; Activities and Search exist for the panel's life and come
    // and go as tabs with the account's server.
    m_tabs = new LumivarTabWidget;
    m_reposTab = new ReposTab(collaborators);
    m_starredTab = new StarredFilesTab(collaborators.accounts, collaborators.repos);
    m_activitiesTab = new ActivitiesTab({collaborators.accounts, collaborators.events,
                                         collaborators.avatars, collaborators.repos});
    m_searchTab = new SearchTab(collaborators.accounts, collaborators.repos);
    // Only the two fixed tabs are added here; updateTabs then adds Activities and Search for the
    // current account and removes them again on its next call.
    m_tabs->addTab(m_reposTab, tr("Libraries"), QStringLiteral(":/images/tabs/library-normal.png"),
                   QStringLiteral(":/images/tabs/highlighted/library-orange.png"));
    m_tabs->addTab(m_starredTab, tr("Starred"), QStringLiteral(":/images/tabs/star-normal.png"),
                   QStringLiteral(":/images/tabs/highlighted/star-orange.png"));
    connect(m_tabs, &LumivarTabWidget::currentTabChanged, this, &CloudView::onTabChanged);
    updateTabs();

    // The drop area.
    m_dropArea->setAcceptDrops(true);
    // Drag enter, drop and leave on the drop area are all handled in eventFilter.
    m_dropArea->installEventFilter(this);
    connect(m_selectFolderBtn, &QPushButton::clicked, this, &CloudView::chooseFolderToSync);

    // The footer.
    m_serverStatusBtn->setIconSize(QSize(10, 10));
    connect(m_serverStatusBtn, &QToolButton::clicked, this, &CloudView::showServerStatusDialog);
    // The way to the download tasks: what the daemon downloads, what ended,
    // and what failed and can be removed.
    m_downloadTasksBtn->setIconSize(QSize(12, 12));
    if (IconFont *font = IconFont::instance())
        m_downloadTasksBtn->setIcon(font->icon(0xF0AE, QColor("#999999")));
    else
        m_downloadTasksBtn->setText(tr("Download tasks"));
    m_downloadTasksBtn->setToolTip(tr("Download tasks"));
    m_downloadTasksBtn->setAccessibleName(tr("Download tasks"));
    connect(m_downloadTasksBtn, &QToolButton::clicked, this, &CloudView::showCloneTasksDialog);
    m_downloadRateArrow->setPixmap(smallPixmap(QStringLiteral(":/images/main-panel/download.png")));
    m_downloadRateArrow->setAlignment(Qt::AlignVCenter);
    m_uploadRateArrow->setPixmap(smallPixmap(QStringLiteral(":/images/main-panel/upload.png")));
    m_uploadRateArrow->setAlignment(Qt::AlignVCenter);
    // Both rates show the text for a rate of zero until the daemon first reports.
    const QString zero = transferRateText(0);
    m_downloadRate->setText(zero);
    m_downloadRate->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_downloadRate->setToolTip(tr("current download rate"));
    m_downloadRate->setAccessibleName(tr("Download rate"));
    m_uploadRate->setText(zero);
    m_uploadRate->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_uploadRate->setToolTip(tr("current upload rate"));
    m_uploadRate->setAccessibleName(tr("Upload rate"));
    m_storageUsage->reset();
    m_storageUsage->setAlignment(Qt::AlignVCenter);

    // buildForm stacked the header (0), drop area (1) and footer (2); inserting at 1 and 2 gives
    // header, account row, tabs, drop area, footer.
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    layout->insertWidget(1, m_accountView);
    layout->insertWidget(2, m_tabs);

    // The grip is only needed when the window has no native frame to resize by; resizeEvent keeps
    // it in the bottom-right corner.
    if (shouldUseFramelessWindow()) {
        m_sizeGrip = new QSizeGrip(this);
        m_sizeGrip->resize(m_sizeGrip->sizeHint());
    }

    // The rates are read once a second while the panel is seen.
    DaemonService *daemon = collaborators.daemon;
    // The predicate lets the service skip polling while the panel or its window is hidden.
    daemon->follow(DaemonService::Feed::TransferRates, this, kRefreshIntervalMs,
                   [this] { return isVisible() && window()->isVisible(); });
    connect(daemon, &DaemonService::transferRatesChanged, this, &CloudView::refreshStatusBar);
    // Also refreshed when the daemon starts or stops answering, so the labels can switch to and
    // from "not running".
    connect(daemon, &DaemonService::answeringChanged, this, &CloudView::refreshStatusBar);

    AccountManager *accounts = collaborators.accounts;
    connect(accounts, &AccountManager::accountsChanged, this, &CloudView::onAccountChanged);
    connect(accounts, &AccountManager::accountInfoUpdated, this, &CloudView::onAccountInfoUpdated);

    // With a native frame the system title bar takes the header's place.
    if (!shouldUseFramelessWindow())
        m_header->hide();

    connect(collaborators.serverStatus, &ServerStatusService::serverStatusChanged, this,
            &CloudView::refreshServerStatus);
    connect(collaborators.customization, &CustomizationService::serverLogoFetched, this,
            &CloudView::onServerLogoFetched);

    // Deferred to the event loop, so the first refresh runs after the constructor returns, once
    // the caller may have placed the panel in its window and connected its signals.
    QTimer::singleShot(0, this, &CloudView::onAccountChanged);
}

// Builds the fixed widgets in a vertical layout with no spacing and 1-pixel side margins. The
// object names are what style sheets select on, such as QFrame#mDropInner in setDropBorder and
// QFrame#mFooter in onTabChanged, so renaming them breaks those rules.
void CloudView::buildForm()
{
    resize(511, 579);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(1, 0, 1, 0);

    m_header = new QWidget;
    m_header->setObjectName(QStringLiteral("mHeader"));
    auto *header = new QHBoxLayout(m_header);
    header->setContentsMargins(-1, 0, 0, 0);
    // "logo" and "brand" are placeholders that setupLogoAndBrand replaces.
    m_logo = new QLabel(QStringLiteral("logo"));
    m_logo->setObjectName(QStringLiteral("mLogo"));
    m_brand = new QLabel(QStringLiteral("brand"));
    m_brand->setObjectName(QStringLiteral("mBrand"));
    header->addWidget(m_logo);
    header->addWidget(m_brand);
    header->addStretch();
    auto *buttonsColumn = new QVBoxLayout;
    auto *buttons = new QHBoxLayout;
    m_minimizeBtn = new QPushButton(QStringLiteral("minimize"));
    m_minimizeBtn->setObjectName(QStringLiteral("mMinimizeBtn"));
    m_closeBtn = new QPushButton(QStringLiteral("close"));
    m_closeBtn->setObjectName(QStringLiteral("mCloseBtn"));
    buttons->addWidget(m_minimizeBtn);
    buttons->addWidget(m_closeBtn);
    buttonsColumn->addLayout(buttons);
    // The stretch below keeps the buttons at the top of the header.
    buttonsColumn->addStretch();
    header->addLayout(buttonsColumn);
    layout->addWidget(m_header);

    m_dropArea = new QWidget;
    m_dropArea->setObjectName(QStringLiteral("mDropArea"));
    auto *drop = new QVBoxLayout(m_dropArea);
    drop->setContentsMargins(-1, 0, -1, 0);
    drop->setSpacing(0);
    // The stretches above and below centre the dashed frame vertically in the drop area.
    drop->addStretch();
    m_dropInner = new QFrame;
    m_dropInner->setObjectName(QStringLiteral("mDropInner"));
    m_dropInner->setFrameShape(QFrame::StyledPanel);
    m_dropInner->setFrameShadow(QFrame::Raised);
    auto *inner = new QHBoxLayout(m_dropInner);
    inner->addStretch();
    m_selectFolderBtn = new QPushButton(tr("Select"));
    m_selectFolderBtn->setObjectName(QStringLiteral("mSelectFolderBtn"));
    m_selectFolderBtn->setFlat(true);
    m_selectFolderBtn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_selectFolderBtn->setAccessibleName(tr("Select a folder to sync"));
    m_dropFolderText = new QLabel(tr("or Drop Folder to Sync"));
    m_dropFolderText->setObjectName(QStringLiteral("mDropFolderText"));
    inner->addWidget(m_selectFolderBtn);
    inner->addWidget(m_dropFolderText);
    inner->addStretch();
    drop->addWidget(m_dropInner);
    drop->addStretch();
    layout->addWidget(m_dropArea);

    m_footer = new QFrame;
    m_footer->setObjectName(QStringLiteral("mFooter"));
    m_footer->setFrameShape(QFrame::StyledPanel);
    m_footer->setFrameShadow(QFrame::Raised);
    auto *footer = new QHBoxLayout(m_footer);
    footer->setContentsMargins(10, 0, 10, 0);
    m_storageUsage = new QProgressBar;
    m_storageUsage->setObjectName(QStringLiteral("mStorageUsage"));
    m_storageUsage->setValue(0);
    m_storageUsage->setAccessibleName(tr("Storage used"));
    m_serverStatusBtn = new QToolButton;
    m_serverStatusBtn->setObjectName(QStringLiteral("mServerStatusBtn"));
    m_serverStatusBtn->setAutoRaise(true);
    m_serverStatusBtn->setText(QStringLiteral("..."));
    m_serverStatusBtn->setAccessibleName(tr("Server status"));
    m_serverStatusBtn->setFocusPolicy(Qt::StrongFocus);
    m_downloadTasksBtn = new QToolButton;
    m_downloadTasksBtn->setObjectName(QStringLiteral("mDownloadTasksBtn"));
    m_downloadTasksBtn->setAutoRaise(true);
    m_downloadTasksBtn->setFocusPolicy(Qt::StrongFocus);
    footer->addWidget(m_storageUsage);
    footer->addWidget(m_serverStatusBtn);
    footer->addWidget(m_downloadTasksBtn);
    // The spacer pushes the rate labels to the right end of the footer.
    footer->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *download = new QHBoxLayout;
    download->setContentsMargins(20, 0, 0, 0);
    m_downloadRate = new QLabel;
    m_downloadRate->setObjectName(QStringLiteral("mDownloadRate"));
    m_downloadRateArrow = new QLabel;
    m_downloadRateArrow->setObjectName(QStringLiteral("mDownloadRateArrow"));
    download->addWidget(m_downloadRate);
    download->addWidget(m_downloadRateArrow);
    footer->addLayout(download);
    m_uploadRate = new QLabel;
    m_uploadRate->setObjectName(QStringLiteral("mUploadRate"));
    m_uploadRateArrow = new QLabel;
    m_uploadRateArrow->setObjectName(QStringLiteral("mUploadRateArrow"));
    footer->addWidget(m_uploadRate);
    footer->addWidget(m_uploadRateArrow);
    layout->addWidget(m_footer);
}

// Maps a TabIndex position to its page widget, whether or not that tab is currently shown; any
// other index gives nullptr.
QWidget *CloudView::page(int index) const
{
    switch (index) {
    case LibrariesTab:
        return m_reposTab;
    case StarredTab:
        return m_starredTab;
    case ActivitiesTabIndex:
        return m_activitiesTab;
    case SearchTabIndex:
        return m_searchTab;
    default:
        return nullptr;
    }
}

// Resets logo, brand text and window title to the program's own brand; onAccountChanged calls it
// first and then overrides them for a professional server. The title is set only when the panel
// sits inside another window, not when it is its own top-level window.
void CloudView::setupLogoAndBrand()
{
    m_logo->setText(QString());
    m_logo->setToolTip(getBrand());
    m_logo->setAccessibleName(getBrand());
    m_logo->setPixmap(QIcon(QStringLiteral(":/images/lumivar-24.png")).pixmap(24));
    m_brand->setText(getBrand());
    m_brand->setToolTip(getBrand());
    // A brand of the last account's server leaves with that account.
    if (window() != this)
        window()->setWindowTitle(getBrand());
}

// Refreshes everything that depends on the current account. A custom brand or logo is applied only
// for a valid account on a professional-edition server. Activities is refreshed only then too,
// since updateTabs shows it only for such servers. onTabChanged is called by hand because adding
// or removing tabs may leave the index unchanged, while the drop area still depends on the
// account.
void CloudView::onAccountChanged()
{
    setupLogoAndBrand();
    const Account account = m_collaborators.accounts->currentAccount();
    const bool pro = account.isValid() && account.serverInfo.proEdition;
    if (pro) {
        const QString brand = account.serverInfo.customBrand;
        if (!brand.isEmpty()) {
            // The server's brand is shown as typed.
            m_brand->setTextFormat(Qt::PlainText);
            m_brand->setText(brand);
            m_brand->setToolTip(Qt::convertFromPlainText(brand));
            m_logo->setToolTip(Qt::convertFromPlainText(brand));
            if (window() != this)
                window()->setWindowTitle(brand);
        }
        // The pixmap comes from the customization service; a later fetch for this server's host
        // sets it again through onServerLogoFetched.
        if (!account.serverInfo.customLogo.isEmpty())
            m_logo->setPixmap(m_collaborators.customization->getServerLogo(account));
    }
    updateTabs();
    m_reposTab->refresh();
    m_starredTab->refresh();
    if (pro)
        m_activitiesTab->refresh();
    m_searchTab->reset();
    m_accountView->onAccountChanged();
    onTabChanged(m_tabs->currentIndex());
    updateStorageUsage(account);
}

// Rebuilds the optional tabs for the current account. More than two tabs means optional ones are
// present, so they are removed first. Activities is then added for a professional-edition server,
// and Search after it only if that server also has file search. E.g. professional without file
// search gives three tabs, with it four, otherwise two.
void CloudView::updateTabs()
{
    if (m_tabs->count() > 2) {
        m_tabs->removeTab(SearchTabIndex, m_searchTab);
        m_tabs->removeTab(ActivitiesTabIndex, m_activitiesTab);
    }
    const Account account = m_collaborators.accounts->currentAccount();
    if (account.serverInfo.proEdition) {
        m_tabs->addTab(m_activitiesTab, tr("Activities"),
                       QStringLiteral(":/images/tabs/history-normal.png"),
                       QStringLiteral(":/images/tabs/highlighted/history-orange.png"));
        if (account.serverInfo.fileSearch)
            m_tabs->addTab(m_searchTab, tr("Search"),
                           QStringLiteral(":/images/tabs/search-normal.png"),
                           QStringLiteral(":/images/tabs/highlighted/search-orange.png"));
    }
    // Tab widths are recomputed because the tab count may have changed.
    m_tabs->adjustTabSize(width());
}

// The drop area shows only on the Libraries tab, when an account exists and the first stored
// account's server allows syncing any folder. While it is hidden the footer draws its own top
// border to stay separated from the tabs; while it is shown that style sheet is cleared.
void CloudView::onTabChanged(int index)
{
    AccountManager *accounts = m_collaborators.accounts;
    const bool dropArea = accounts->hasAccount()
                          && !accounts->accounts().front().serverInfo.disableSyncWithAnyFolder
                          && index == LibrariesTab;
    m_dropArea->setVisible(dropArea);
    m_footer->setStyleSheet(dropArea ? QString()
                                     : QStringLiteral("QFrame#mFooter { border-top: 1px solid "
                                                      "#DCDCDE; }"));
}

void CloudView::onRefreshClicked()
{
    // Refreshes only the visible tab; the cast gives nullptr for an unknown index or a page that
    // is not a TabView, and then nothing happens.
    if (auto *tab = qobject_cast<TabView *>(page(m_tabs->currentIndex())))
        tab->refresh();
}

void CloudView::onSortOrderUpdated()
{
    // The sort order applies to the Libraries list only.
    m_reposTab->refresh();
}

void CloudView::onMinimizeBtnClicked()
{
    window()->showMinimized();
}

void CloudView::onCloseBtnClicked()
{
    emit closeRequested();
}

void CloudView::showCloneTasksDialog()
{
    m_collaborators.dialogs->showDownloadTasks();
}

void CloudView::showServerStatusDialog()
{
    m_collaborators.dialogs->showServerStatus(this);
}

// Asks for a folder, starting in the home directory, and hands it to showCreateRepoDialog; a
// cancelled dialog or an empty selection does nothing. Symlinks are not resolved, so the path
// passed on is the one the user picked.
void CloudView::chooseFolderToSync()
{
    QFileDialog dialog(this, tr("Please Choose a folder to sync"), QDir::homePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontResolveSymlinks);
    if (runModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    showCreateRepoDialog(dialog.selectedFiles().constFirst());
}

// Opens the dialog modeless for the first stored account. It deletes itself when closed and, as a
// child of the panel, is destroyed with it at the latest; raise and activateWindow bring it to the
// front.
void CloudView::showCreateRepoDialog(const QString &path)
{
    AccountManager *accounts = m_collaborators.accounts;
    if (!accounts->hasAccount())
        return;
    auto *dialog = new CreateRepoDialog(accounts->accounts().front(), path, m_reposTab,
                                        m_collaborators.daemon, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// Writes the daemon service's last read rates into the footer. A daemon that does not answer makes
// the labels read "not running", but only if a connection existed before. While rates are not yet
// known the labels keep their previous text.
void CloudView::refreshStatusBar()
{
    DaemonService *daemon = m_collaborators.daemon;
    if (!daemon->isAnswering()) {
        // Only once it was connected: before that nothing was asked.
        if (daemon->isConnected())
            showDaemonNotRunning();
        return;
    }
    const DaemonService::Rates rates = daemon->transferRates();
    if (!rates.known)
        return;
    m_downloadRate->setText(transferRateText(rates.download));
    // The tooltips are set again because showDaemonNotRunning replaced them.
    m_downloadRate->setToolTip(tr("current download rate"));
    m_uploadRate->setText(transferRateText(rates.upload));
    m_uploadRate->setToolTip(tr("current upload rate"));
}

void CloudView::refreshTransferRate()
{
    m_collaborators.daemon->refreshNow(DaemonService::Feed::TransferRates);
}

// Both labels show the same short text, with the service's longer explanation as tooltip.
void CloudView::showDaemonNotRunning()
{
    const QString tip = DaemonService::notRunningText();
    m_downloadRate->setText(tr("not running"));
    m_downloadRate->setToolTip(tip);
    m_uploadRate->setText(tr("not running"));
    m_uploadRate->setToolTip(tip);
}

// Fills the quota bar from the account info via quotaDisplay: maximum, value, text and chunk
// colour. The bar is hidden for an invalid account and whenever quotaDisplay says the quota should
// not show, and in the latter case its tooltip is cleared. The text is not drawn inside the bar;
// it goes to the tooltip and accessible description instead.
void CloudView::updateStorageUsage(const Account &account)
{
    if (!account.isValid()) {
        m_storageUsage->hide();
        return;
    }
    m_storageUsage->show();
    const QuotaDisplay quota
            = quotaDisplay(account.accountInfo.usedStorage, account.accountInfo.totalStorage);
    m_storageUsage->setTextVisible(false);
    if (!quota.visible) {
        m_storageUsage->hide();
        m_storageUsage->setToolTip(QString());
        return;
    }
    m_storageUsage->setMaximum(quota.maximum);
    m_storageUsage->setValue(quota.value);
    m_storageUsage->setVisible(true);
    m_storageUsage->setFormat(quota.text);
    m_storageUsage->setToolTip(quota.text);
    m_storageUsage->setAccessibleDescription(quota.text);
    m_storageUsage->setStyleSheet(
            QStringLiteral("QProgressBar::chunk {background-color: %1; width: 3px;}")
                    .arg(quota.color));
}

// The button appears, with the network-error icon, only when not every server is connected; the
// tooltip names which of the three cases holds either way.
void CloudView::refreshServerStatus()
{
    ServerStatusService *service = m_collaborators.serverStatus;
    QString tip;
    if (service->allServersConnected())
        tip = tr("all servers connected");
    else if (service->allServersDisconnected())
        tip = tr("no server connected");
    else
        tip = tr("some servers not connected");
    if (service->allServersConnected()) {
        m_serverStatusBtn->hide();
    } else {
        m_serverStatusBtn->setIcon(QIcon(QStringLiteral(":/images/main-panel/network-error.png")));
        m_serverStatusBtn->show();
    }
    m_serverStatusBtn->setToolTip(tip);
    m_serverStatusBtn->setAccessibleDescription(tip);
}

// Applies a fetched logo only when it came from the current account's server host, so a fetch for
// another account does not replace the logo.
void CloudView::onServerLogoFetched(const QUrl &url)
{
    const Account account = m_collaborators.accounts->currentAccount();
    if (account.isValid() && cloudHostOf(url) == cloudHostOf(account.serverUrl))
        m_logo->setPixmap(m_collaborators.customization->getServerLogo(account));
}

// Updates for other accounts are ignored; for the current one only the quota bar and account row
// are redrawn, without the full refresh of onAccountChanged.
void CloudView::onAccountInfoUpdated(const Account &account)
{
    if (account != m_collaborators.accounts->currentAccount())
        return;
    updateStorageUsage(account);
    m_accountView->onAccountChanged();
}

// Keeps the size grip in the bottom-right corner: a grip of w by h moves to (width - w, height -
// h), e.g. a 16 by 16 grip in a 511 by 579 panel goes to (495, 563). raise keeps it above the
// footer, and tab widths follow the new width.
void CloudView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_sizeGrip) {
        m_sizeGrip->move(width() - m_sizeGrip->width(), height() - m_sizeGrip->height());
        m_sizeGrip->raise();
    }
    m_tabs->adjustTabSize(width());
}

// Draws the drop frame's dashed border in the given colour by replacing the frame's style sheet.
void CloudView::setDropBorder(const char *color)
{
    m_dropInner->setStyleSheet(QStringLiteral("QFrame#mDropInner {border: 1.5px dashed %1;}")
                                       .arg(QString::fromLatin1(color)));
}

// Accepts only a drag of exactly one file-scheme URL that names an existing directory. Two
// folders, a single file, a web link or no data all give an empty string, which the callers take
// as refusal.
QString CloudView::droppedFolder(const QMimeData *data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return QString();
    const QUrl url = data->urls().constFirst();
    if (url.scheme() != QLatin1String("file"))
        return QString();
    const QString path = url.toLocalFile();
    return QFileInfo(path).isDir() ? path : QString();
}

// Handles the header and the drop area; every other event, and header events too, go on to the
// base class.
bool CloudView::eventFilter(QObject *watched, QEvent *event)
{
    // A press anywhere on the header starts a window-system move, so the frameless window can be
    // dragged; the event is not consumed.
    if (watched == m_header && event->type() == QEvent::MouseButtonPress) {
        if (QWindow *handle = window()->windowHandle())
            handle->startSystemMove();
    }
    if (watched == m_dropArea) {
        switch (event->type()) {
        case QEvent::DragEnter: {
            auto *drag = static_cast<QDragEnterEvent *>(event);
            // The border turns active only for an acceptable folder; anything else is refused at
            // the enter.
            if (!droppedFolder(drag->mimeData()).isEmpty()) {
                setDropBorder(kDropBorderActive);
                drag->acceptProposedAction();
            } else {
                drag->ignore();
            }
            // Returning true keeps the drop area's own drag handlers from running.
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            // The folder is checked again: the drag's contents are the
            // sender's, and a drop may come without a matching enter.
            const QString path = droppedFolder(drop->mimeData());
            // The border goes back to idle whether or not the drop is accepted.
            setDropBorder(kDropBorderIdle);
            if (path.isEmpty()) {
                drop->ignore();
                return true;
            }
            // A copy action tells the source to keep its folder.
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            showCreateRepoDialog(path);
            return true;
        }
        case QEvent::DragLeave:
            // Leaving resets the border that DragEnter may have activated.
            dragLeaveEvent(static_cast<QDragLeaveEvent *>(event));
            setDropBorder(kDropBorderIdle);
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
