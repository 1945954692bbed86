/*
 * A window browsing one library of one account, with one stack holding the loading, table, failed,
 * signed-out and search pages, a back and forward history and a breadcrumb path bar. Entering a
 * folder rebuilds the breadcrumb and then asks the data manager's cache, or else the server.
 * Listings come back through DataManagerNotify and are dropped unless they match the current
 * folder. m_folderPage records the page the folder itself should show, so search hits can cover it
 * and clearing the field returns to it. The static members form one paste clipboard shared by
 * every window in the process.
 */
#include "file-browser-dialog.h"

#include "account-manager.h"
#include "auto-update-manager.h"
#include "brand.h"
#include "daemon-service.h"
#include "data-manager-notify.h"
#include "data-manager.h"
#include "file-browser-search-model.h"
#include "file-browser-search-view.h"
#include "file-download-task.h"
#include "file-table-model.h"
#include "file-table-view.h"
#include "file-upload-task.h"
#include "icon-font.h"
#include "logout-view.h"
#include "message-boxes.h"
#include "modal-runner.h"
#include "path-containment.h"
#include "paths.h"
#include "request-lifetime.h"
#include "set-repo-password-dialog.h"
#include "transfer-manager.h"

#include <QAction>
#include <QButtonGroup>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

// Class-wide, so names one window marks for paste stay readable from every other window until
// another window overwrites them.
bool FileBrowserDialog::s_pasteIsCopy = false;
QString FileBrowserDialog::s_pasteSourceDir;
QMap<QString, int> FileBrowserDialog::s_pasteFileNames;
QString FileBrowserDialog::s_pasteSourceRepoId;
Account FileBrowserDialog::s_pasteSourceAccount;

namespace {

// Each keystroke restarts the 300 ms timer, so a search is sent only once typing pauses. Text
// shorter than 3 characters never searches, and up to 10000 hits are asked for in one page.
constexpr int kSearchDelayMs = 300;
constexpr int kMinSearchLength = 3;
constexpr int kSearchPageSize = 10000;

QStringList splitPath(const QString &path)
{
    // For example, "/a/b/" splits into "", "a", "b", "", and the trailing empty part is dropped.
    // "/" gives [""], so index 0 always stands for the library root.
    QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() > 1 && parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

QIcon glyph(int codePoint)
{
    // Every toolbar glyph uses the same grey, drawn lighter while disabled.
    const QVariantMap colours{{QStringLiteral("color"), QColor(0x66, 0x66, 0x66)},
                              {QStringLiteral("color-disabled"), QColor(0xC8, 0xC8, 0xC8)}};
    return IconFont::instance()->icon(codePoint, colours);
}

// kReadWrite gives the owner write access back; kReadOnly is put on the cached copy of a locked
// file before it is opened.
const QFileDevice::Permissions kReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                            | QFileDevice::ReadGroup | QFileDevice::ReadOther;
const QFileDevice::Permissions kReadOnly
        = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// A copy made read-only while its file was locked becomes writable again.
void makeWritable(const QString &localPath)
{
    const QFileInfo info(localPath);
    // Only regular files whose owner write bit is off are changed. Symbolic links are skipped, so
    // a link's target is not changed through it.
    if (info.isFile() && !info.isSymLink() && !(info.permissions() & QFileDevice::WriteOwner))
        QFile::setPermissions(localPath, kReadWrite);
}

} // namespace

FileBrowserDialog::FileBrowserDialog(const Account &account, const ServerRepo &repo,
                                     const QString &path, const FileBrowserCollaborators &with,
                                     QWidget *parent)
    : QDialog(parent),
      m_account(account),
      m_repo(repo),
      m_currentPath(path),
      m_currentLPath(splitPath(path)),
      m_currentReadonly(repo.readonly),
      m_searchDelayTimer(new QTimer(this)),
      m_with(with),
      m_notify(new DataManagerNotify(with.dataManager, account, repo.id, this))
{
    QString title = tr("Cloud File Browser");
    // arg is applied only when the translation holds a placeholder for the brand name.
    if (title.contains(QLatin1Char('%')))
        title = title.arg(getBrand());
    setWindowTitle(title);
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    // Dropping Qt::Dialog and adding the window hints gives a normal top-level window with
    // minimise and maximise buttons and no help button.
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::Dialog) | Qt::Window
                   | Qt::WindowSystemMenuHint | Qt::CustomizeWindowHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
                   | Qt::WindowMaximizeButtonHint);

    // The bars and pages must exist before the layout below places them. createStatusBar's
    // updateUploadButton reads m_folderPage and m_currentReadonly, which the initialiser list has
    // already set.
    createToolBars();
    createStatusBar();
    createPages();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *mainWidget = new QWidget(this);
    mainWidget->setObjectName(QStringLiteral("mainWidget"));
    outer->addWidget(mainWidget);
    auto *layout = new QVBoxLayout(mainWidget);
    layout->setContentsMargins(1, 0, 1, 0);
    layout->setSpacing(0);
    auto *top = new QHBoxLayout;
    top->setContentsMargins(1, 0, 1, 0);
    top->setSpacing(0);
    top->addWidget(m_toolbar);
    top->addWidget(m_searchToolbar);
    layout->addLayout(top);
    layout->addWidget(m_stack);
    layout->addWidget(m_statusBar);

    m_searchDelayTimer->setSingleShot(true);
    m_searchDelayTimer->setInterval(kSearchDelayMs);
    connect(m_searchDelayTimer, &QTimer::timeout, this, &FileBrowserDialog::doRealSearch);

    // Watching cached copies, upload retries and update notices all go through the auto-update
    // manager; without one, these signals reach nothing.
    if (AutoUpdateManager *autoUpdate = m_with.autoUpdate) {
        connect(this, &FileBrowserDialog::watchCachedFileRequested, autoUpdate,
                &AutoUpdateManager::watchCachedFile);
        connect(this, &FileBrowserDialog::unwatchRequested, autoUpdate,
                &AutoUpdateManager::removeWatch);
        connect(autoUpdate, &AutoUpdateManager::fileUpdated, this,
                &FileBrowserDialog::onFileAutoUpdated);
        connect(this, &FileBrowserDialog::cachedFileUploadRetryRequested, autoUpdate,
                &AutoUpdateManager::retryUpload);
    }
    connect(m_searchBar, &QLineEdit::textChanged, this, &FileBrowserDialog::doSearch);
    connect(m_searchBar, &QLineEdit::returnPressed, this, &FileBrowserDialog::doRealSearch);
    connect(m_tableView, &FileTableView::direntClicked, this, &FileBrowserDialog::onDirentClicked);
    connect(this, &FileBrowserDialog::aboutToClose, m_tableView, &FileTableView::closeMenus);
    connect(m_searchView, &FileBrowserSearchView::showFolderRequested, this,
            &FileBrowserDialog::onShowFolderRequested);
    connect(m_searchView, &FileBrowserSearchView::clearSearchBar, m_searchBar, &QLineEdit::clear);
    connect(this, &FileBrowserDialog::aboutToClose, m_searchView,
            &FileBrowserSearchView::closeMenus);
    connect(m_notify, &DataManagerNotify::direntsListed, this, &FileBrowserDialog::onDirentsListed);
    connect(m_notify, &DataManagerNotify::direntsListFailed, this,
            &FileBrowserDialog::onDirentsListFailed);
    if (m_with.accounts)
        connect(m_with.accounts, &AccountManager::accountInfoUpdated, this,
                &FileBrowserDialog::onAccountInfoUpdated);

    connectEntryOperations();

    // Deferred to the event loop, so the constructor returns before the first listing or a
    // password prompt, which may reject the dialog.
    QTimer::singleShot(0, this, &FileBrowserDialog::init);
}

FileBrowserDialog::~FileBrowserDialog()
{
    // A search still running when the window goes is deleted later rather than left behind.
    if (m_searchRequest)
        m_searchRequest->deleteLater();
}

void FileBrowserDialog::createToolBars()
{
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("topBar"));
    m_toolbar->setIconSize(QSize(24, 24));
    m_toolbar->setStyleSheet(QStringLiteral("QToolbar { spacing: 0px; }"));

    // Back and Forward differ only in name, glyph, shortcut and margins. Both start disabled until
    // enableHistoryButtons finds history.
    auto historyButton = [this](const char *objectName, const QString &text, int codePoint,
                                QKeySequence::StandardKey key, const QString &styleSheet) {
        auto *button = new QToolButton(this);
        button->setObjectName(QLatin1String(objectName));
        button->setText(text);
        button->setToolTip(text);
        button->setAccessibleName(text);
        button->setIcon(glyph(codePoint));
        button->setShortcut(key);
        button->setStyleSheet(styleSheet);
        button->setEnabled(false);
        m_toolbar->addWidget(button);
        return button;
    };
    m_backwardButton = historyButton("backwardButton", tr("Back"), 0xF060, QKeySequence::Back,
                                     QStringLiteral("QToolButton { margin-right: -2px; }"));
    m_forwardButton = historyButton(
            "forwardButton", tr("Forward"), 0xF061, QKeySequence::Forward,
            QStringLiteral("QToolButton { margin-left: -2px; margin-right: 10px;}"));
    connect(m_backwardButton, &QToolButton::clicked, this, &FileBrowserDialog::goBackward);
    connect(m_forwardButton, &QToolButton::clicked, this, &FileBrowserDialog::goForward);

    m_goHomeAction = new QAction(glyph(0xF015), tr("Home"), this);
    m_goHomeAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Home));
    m_toolbar->addAction(m_goHomeAction);
    // widgetForAction returns the tool button the toolbar made for the action; naming and focus
    // are skipped if there is none.
    if (QWidget *button = m_toolbar->widgetForAction(m_goHomeAction)) {
        button->setObjectName(QStringLiteral("goHomeButton"));
        button->setAccessibleName(tr("Home"));
        // Reached by Tab as Back and Forward are.
        button->setFocusPolicy(Qt::TabFocus);
    }
    connect(m_goHomeAction, &QAction::triggered, this, &FileBrowserDialog::goHome);

    m_pathNavigator = new QButtonGroup(this);
    connect(m_pathNavigator, &QButtonGroup::idClicked, this, &FileBrowserDialog::onNavigatorClick);

    m_searchToolbar = new QToolBar(this);
    m_searchToolbar->setObjectName(QStringLiteral("topBar"));
    m_searchToolbar->setIconSize(QSize(24, 24));
    m_searchToolbar->setFixedWidth(250);
    m_searchToolbar->setStyleSheet(QStringLiteral("QToolbar { spacing: 0px; }"));
    m_searchBar = new QLineEdit(this);
    m_searchBar->setPlaceholderText(tr("Search files"));
    m_searchBar->setAccessibleName(tr("Search files"));
    m_searchBar->setClearButtonEnabled(true);
    m_searchToolbar->addWidget(m_searchBar);
    // The server searches only in its professional edition.
    m_searchToolbar->setVisible(m_account.serverInfo.proEdition);
}

void FileBrowserDialog::createStatusBar()
{
    m_statusBar = new QWidget(this);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    auto *layout = new QHBoxLayout(m_statusBar);
    layout->setContentsMargins(0, 0, 0, 0);

    m_uploadButton = new QToolButton(m_statusBar);
    m_uploadButton->setObjectName(QStringLiteral("uploadButton"));
    m_uploadButton->setIcon(glyph(0xF067));
    m_uploadButton->setIconSize(QSize(20, 20));
    m_uploadButton->setAccessibleName(tr("Upload files"));
    m_uploadButton->installEventFilter(this);
    updateUploadButton();
    m_uploadMenu = new QMenu(this);
    m_uploadFilesAction = m_uploadMenu->addAction(tr("Upload files"));
    m_uploadDirectoryAction = m_uploadMenu->addAction(tr("Upload a directory"));
    m_mkdirAction = m_uploadMenu->addAction(tr("Create a folder"));
    // The button stays highlighted while its menu is open and returns to normal when the menu
    // closes.
    connect(m_uploadMenu, &QMenu::aboutToShow, this, [this] { fixUploadButtonStyle(true); });
    connect(m_uploadMenu, &QMenu::aboutToHide, this, [this] { fixUploadButtonStyle(false); });
    layout->addWidget(m_uploadButton);

    m_detailsLabel = new QLabel(m_statusBar);
    m_detailsLabel->setAlignment(Qt::AlignCenter);
    m_detailsLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(m_detailsLabel);

    m_refreshButton = new QToolButton(m_statusBar);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    m_refreshButton->setToolTip(tr("Refresh"));
    m_refreshButton->setAccessibleName(tr("Refresh"));
    m_refreshButton->setIcon(glyph(0xF021));
    m_refreshButton->setIconSize(QSize(20, 20));
    m_refreshButton->setShortcut(QKeySequence::Refresh);
    m_refreshButton->installEventFilter(this);
    layout->addWidget(m_refreshButton);
    connect(m_refreshButton, &QToolButton::clicked, this, &FileBrowserDialog::onRefresh);
}

void FileBrowserDialog::createPages()
{
    m_stack = new QStackedWidget(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_loadingPage = new QLabel(tr("Loading..."), m_stack);
    m_loadingPage->setAlignment(Qt::AlignCenter);
    m_loadingPage->setAccessibleName(tr("Loading"));
    // Each page is inserted at its Page value, and currentPage casts the stack index back, so this
    // order must keep index and value equal.
    m_stack->insertWidget(LoadingPage, m_loadingPage);

    m_tableModel = new FileTableModel(this);
    // The model takes row state from this dialog and from the transfer, cache-status and thumbnail
    // collaborators.
    m_tableModel->setSources({this, m_with.transfers, m_with.cacheStatus, m_with.thumbnails});
    m_tableView = new FileTableView(this, this);
    m_tableView->setObjectName(QStringLiteral("fileTable"));
    m_tableView->setAccessibleName(tr("Files"));
    // Tab leaves the table (the arrows move inside it), so that the path
    // bar's buttons stay reachable from the keyboard.
    m_tableView->setTabKeyNavigation(false);
    m_tableView->setModel(m_tableModel);
    m_tableView->setColumnWidth(0, 260);
    m_tableView->setColumnWidth(1, 165);
    m_tableView->setColumnWidth(2, 95);
    m_stack->insertWidget(TablePage, m_tableView);

    m_failedPage = new QLabel(m_stack);
    m_failedPage->setObjectName(QStringLiteral("LoadingFailedText"));
    m_failedPage->setAlignment(Qt::AlignCenter);
    m_failedPage->setTextFormat(Qt::RichText);
    // The retry link's href is only "#": any activation runs onRefresh.
    m_failedPage->setText(tr("Failed to get files information<br/>Please %1")
                                  .arg(QStringLiteral("<a style=\"color:#777\" href=\"#\">%1</a>")
                                               .arg(tr("retry"))));
    m_failedPage->setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(m_failedPage, &QLabel::linkActivated, this, &FileBrowserDialog::onRefresh);
    m_stack->insertWidget(FailedPage, m_failedPage);

    m_logoutPage = new LogoutView(m_with.accounts, m_stack);
    m_stack->insertWidget(LogoutPage, m_logoutPage);

    m_searchModel = new FileBrowserSearchModel(this);
    m_searchView = new FileBrowserSearchView(this);
    m_searchView->setObjectName(QStringLiteral("searchResult"));
    m_searchView->setAccessibleName(tr("Search results"));
    m_searchView->setTabKeyNavigation(false);
    m_searchView->setModel(m_searchModel);
    m_searchView->setOpener(m_with.openSearchHit);
    // The view's default delegate is replaced and then deleted, because setItemDelegate does not
    // take ownership of the old one.
    QAbstractItemDelegate *defaultDelegate = m_searchView->itemDelegate();
    m_searchView->setItemDelegate(new FileBrowserSearchItemDelegate(this));
    delete defaultDelegate;
    m_searchView->setColumnWidth(0, 265);
    m_searchView->setColumnWidth(1, 165);
    m_searchView->setColumnWidth(2, 95);
    m_stack->insertWidget(SearchPage, m_searchView);

    // The filter on the stack turns drags and drops over the table page into uploads; see
    // handleDropEvent.
    m_stack->installEventFilter(this);
    m_stack->setAcceptDrops(true);
    m_stack->setCurrentIndex(LoadingPage);
}

FileBrowserDialog::Page FileBrowserDialog::currentPage() const
{
    return Page(m_stack->currentIndex());
}

QString FileBrowserDialog::detailsText() const
{
    return m_detailsLabel->text();
}

void FileBrowserDialog::init()
{
    // The first listing is of the path given to the constructor, with no history entry.
    enterPath(m_currentPath);
}

void FileBrowserDialog::done(int result)
{
    // Both views close their context menus before the dialog closes.
    emit aboutToClose();
    QDialog::done(result);
}

// Navigation

void FileBrowserDialog::enterPath(const QString &path)
{
    // This changes the path without touching history; jumpTo and stepThroughHistory update history
    // first.
    m_currentPath = path;
    m_currentLPath = splitPath(path);
    rebuildNavigator();
    fetchDirents(false);
}

void FileBrowserDialog::rebuildNavigator()
{
    // Deleting a piece's action deletes its widget, which leaves the group.
    qDeleteAll(m_navigatorActions);
    m_navigatorActions.clear();
    // This only reflects the new path; showLoading disables Home again until the listing is in.
    m_goHomeAction->setEnabled(m_currentPath != QLatin1String("/"));

    auto addLabel = [this](const QString &text) {
        // Names from the server: markup in them is shown as typed.
        auto *label = new QLabel(m_toolbar);
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        m_navigatorActions.append(m_toolbar->addWidget(label));
        return label;
    };
    auto addButton = [this](const QString &name, int id) {
        auto *button = new QPushButton(name, m_toolbar);
        button->setFlat(true);
        // Enter in the search field must not jump to a folder.
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        button->setAccessibleName(name);
        if (id == 0)
            button->setObjectName(QStringLiteral("homeButton"));
        m_navigatorActions.append(m_toolbar->addWidget(button));
        m_pathNavigator->addButton(button, id);
    };

    // For example, "/a/b/" gives parts "", "a", "b": a button with the library name (id 0), a
    // separator, a button "a" (id 1), a separator, then the label "b". The current folder is
    // always a label, and at the root it is the library name.
    if (m_currentPath == QLatin1String("/")) {
        addLabel(m_repo.name);
    } else {
        addButton(m_repo.name, 0);
        for (int i = 1; i < m_currentLPath.size(); ++i) {
            QLabel *separator = addLabel(QString());
            separator->setPixmap(glyph(0xF054).pixmap(10, 10));
            separator->setBaseSize(4, 7);
            if (i == m_currentLPath.size() - 1)
                addLabel(m_currentLPath.at(i));
            else
                addButton(m_currentLPath.at(i), i);
        }
    }
    // The path buttons are new each time, so the tab chain must be linked again.
    updateTabOrder();
}

void FileBrowserDialog::updateTabOrder()
{
    // Reading order: the top row left to right, the page, the footer. The
    // path bar's buttons are made anew for every folder, after the rest.
    QList<QWidget *> order{m_backwardButton, m_forwardButton};
    if (QWidget *home = m_toolbar->widgetForAction(m_goHomeAction))
        order.append(home);
    const QList<QAbstractButton *> path = m_pathNavigator->buttons();
    order.append(QList<QWidget *>(path.begin(), path.end()));
    order += {m_searchBar,  m_tableView,    m_searchView,
              m_failedPage, m_uploadButton, m_refreshButton};
    // Linking each widget to the next gives the whole chain in list order.
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

void FileBrowserDialog::jumpTo(const QString &path)
{
    // Leaving a folder by a new jump makes the old forward path unreachable, so it is cleared.
    m_backwardHistory.push(m_currentPath);
    m_forwardHistory.clear();
    enterPath(path);
}

void FileBrowserDialog::onNavigatorClick(int id)
{
    QString target = QStringLiteral("/");
    // id is the part index: with parts "", "a", "b", id 1 gives "/a/" and id 0 gives "/".
    for (int i = 1; i <= id && i < m_currentLPath.size(); ++i)
        target += m_currentLPath.at(i) + QLatin1Char('/');
    // Clearing the field emits textChanged, and doSearch then ends any search before the jump.
    m_searchBar->clear();
    jumpTo(target);
}

void FileBrowserDialog::goHome()
{
    if (m_currentPath == QLatin1String("/"))
        return;
    m_searchBar->clear();
    jumpTo(QStringLiteral("/"));
}

void FileBrowserDialog::goBackward()
{
    stepThroughHistory(&m_backwardHistory, &m_forwardHistory);
}

void FileBrowserDialog::goForward()
{
    stepThroughHistory(&m_forwardHistory, &m_backwardHistory);
}

void FileBrowserDialog::stepThroughHistory(QStack<QString> *from, QStack<QString> *to)
{
    if (from->isEmpty())
        return;
    m_searchBar->clear();
    // Pop first, then push the folder being left: going back from "/b" with backward ["/", "/a"]
    // enters "/a" and pushes "/b" onto forward.
    const QString target = from->pop();
    to->push(m_currentPath);
    enterPath(target);
}

void FileBrowserDialog::enterDir(const LumvDirent &dirent)
{
    jumpTo(pathJoin(m_currentPath, dirent.name));
}

// Listings

void FileBrowserDialog::fetchDirents()
{
    fetchDirents(false);
}

void FileBrowserDialog::forceRefresh()
{
    fetchDirents(true);
}

bool FileBrowserDialog::askRepoPassword()
{
    // While this flag is set, fetchDirents does not ask again, and a download failing for want of
    // a password is reported as handled.
    m_passwordDialogOpen = true;
    SetRepoPasswordDialog dialog(m_account, m_repo, this);
    const QPointer<FileBrowserDialog> alive(this);
    // runModal spins a nested event loop in which the window may be closed and deleted; alive
    // tells whether members may still be touched.
    const bool accepted = runModal(&dialog) == QDialog::Accepted;
    if (!alive)
        return false;
    m_passwordDialogOpen = false;
    // The password is recorded only on acceptance, after which isRepoPasswordSet lets fetchDirents
    // pass.
    if (accepted)
        m_with.dataManager->setRepoPasswordSet(m_account, m_repo.id, dialog.password());
    return accepted;
}

void FileBrowserDialog::fetchDirents(bool force)
{
    // In an encrypted library without a password, the user is asked before anything is listed;
    // refusing closes the window if it still exists.
    if (!m_passwordDialogOpen && m_repo.encrypted
        && !m_with.dataManager->isRepoPasswordSet(m_account, m_repo.id)) {
        const QPointer<FileBrowserDialog> alive(this);
        if (!askRepoPassword()) {
            if (alive)
                reject();
            return;
        }
    }
    // A forced fetch skips the cache, so refresh and account updates always go to the server.
    if (!force) {
        QList<LumvDirent> dirents;
        bool readonly = false;
        if (m_with.dataManager->getDirentsFromCache(m_account, m_repo.id, m_currentPath, &dirents,
                                                    &readonly)) {
            m_currentReadonly = readonly;
            updateTable(dirents);
            return;
        }
    }
    // Search hits on screen stay there: the listing comes in behind them.
    m_folderPage = LoadingPage;
    // The loading page covers only a folder view. Back, Forward, Home and upload are disabled
    // either way until the answer comes.
    showLoading(!searchActive());
    // The answer arrives through m_notify as direntsListed or direntsListFailed.
    m_with.dataManager->getDirents(m_account, m_repo.id, m_currentPath);
}

void FileBrowserDialog::showLoading(bool loadingPage)
{
    // These are re-enabled by enableHistoryButtons once a listing, failure or search result is in.
    m_backwardButton->setEnabled(false);
    m_forwardButton->setEnabled(false);
    m_goHomeAction->setEnabled(false);
    // m_folderPage is LoadingPage by now, so this disables upload.
    updateUploadButton();
    if (loadingPage)
        showPage(LoadingPage);
}

void FileBrowserDialog::enableHistoryButtons()
{
    m_backwardButton->setEnabled(!m_backwardHistory.isEmpty());
    m_forwardButton->setEnabled(!m_forwardHistory.isEmpty());
    m_goHomeAction->setEnabled(m_currentPath != QLatin1String("/"));
}

void FileBrowserDialog::updateUploadButton()
{
    // Until a listing tells, the folder's permission is not known.
    m_uploadButton->setEnabled(m_folderPage == TablePage && !m_currentReadonly);
    // The tooltip explains why the button is disabled in a read-only folder.
    m_uploadButton->setToolTip(m_currentReadonly
                                       ? tr("You don't have permission to upload files to "
                                            "this library")
                                       : tr("Upload files"));
}

void FileBrowserDialog::showPage(Page page)
{
    m_stack->setCurrentIndex(page);
    // Every page change recomputes the item count or clears it.
    updateDetailsLabel();
}

void FileBrowserDialog::onDirentsListed(const QString &path, bool currentReadonly,
                                        const QList<LumvDirent> &dirents)
{
    // The user has moved on: this folder's listing is cached for a return.
    if (!isCurrentFolder(path))
        return;
    m_currentReadonly = currentReadonly;
    updateTable(dirents);
}

void FileBrowserDialog::onDirentsListFailed(const QString &path, const ApiError &error)
{
    if (!isCurrentFolder(path))
        return;
    // History comes back on failure too, so the user can leave the folder.
    enableHistoryButtons();
    // A signed-out account leaves nothing to look at, hits or not.
    if (error.type() == ApiError::Http && error.httpErrorCode() == 401) {
        // HTTP 401 means the token is no longer accepted.
        showSignedOutPage();
        return;
    }
    m_folderPage = FailedPage;
    updateUploadButton();
    // Search hits shown stay over a failure, which shows once the field is
    // emptied.
    if (!searchActive())
        showPage(m_folderPage);
}

void FileBrowserDialog::showSignedOutPage()
{
    m_folderPage = LogoutPage;
    updateUploadButton();
    showPage(LogoutPage);
}

bool FileBrowserDialog::isCurrentFolder(const QString &path) const
{
    // Trailing slashes are trimmed so that "/a/" and "/a" match; "/" is kept.
    auto folder = [](QString p) {
        while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
            p.chop(1);
        return p;
    };
    return folder(path) == folder(m_currentPath);
}

bool FileBrowserDialog::searchActive() const
{
    // For example, "ab" is no search and "abc" is.
    return m_searchBar->text().size() >= kMinSearchLength;
}

void FileBrowserDialog::updateTable(const QList<LumvDirent> &dirents)
{
    m_folderPage = TablePage;
    m_tableModel->setDirents(dirents);
    enableHistoryButtons();
    updateUploadButton();
    // A search in progress or shown keeps its page; the signed-out page
    // gives way, since the listing shows the account signed in again.
    if (!searchActive() || currentPage() == LogoutPage)
        showPage(TablePage);
    else
        updateDetailsLabel();
    // After each listing, cached copies of files no longer locked get their write permission back.
    restoreWritePermissions(dirents);
}

void FileBrowserDialog::updateDetailsLabel()
{
    // A count under the loading, failure or signed-out page would read as
    // an empty folder.
    if (currentPage() == TablePage)
        m_detailsLabel->setText(tr("%1 items").arg(m_tableModel->rowCount()));
    else if (currentPage() == SearchPage)
        m_detailsLabel->setText(tr("%1 items").arg(m_searchModel->rowCount()));
    else
        m_detailsLabel->clear();
}

void FileBrowserDialog::restoreWritePermissions(const QList<LumvDirent> &dirents)
{
    for (const LumvDirent &dirent : dirents) {
        if (dirent.is_locked || dirent.isDir())
            continue;
        const QString local = DataManager::getLocalCacheFilePath(
                m_repo.id, pathJoin(m_currentPath, dirent.name));
        // An empty path means no cached copy is known, so nothing is changed.
        if (!local.isEmpty())
            makeWritable(local);
    }
}

bool FileBrowserDialog::isSignedIn()
{
    // Without an account manager, only the window's own copy of the account is checked.
    if (!m_with.accounts)
        return m_account.isValid();
    for (const Account &stored : m_with.accounts->accounts()) {
        if (stored != m_account)
            continue;
        // A valid stored copy's token replaces this window's, so later requests use the renewed
        // token.
        if (stored.isValid())
            m_account.token = stored.token;
        return stored.isValid();
    }
    return false;
}

void FileBrowserDialog::onRefresh()
{
    if (!isSignedIn()) {
        showSignedOutPage();
        return;
    }
    // Any text in the field makes refresh resend the search instead of reloading the listing.
    if (!m_searchBar->text().isEmpty())
        doRealSearch();
    else
        forceRefresh();
}

void FileBrowserDialog::onAccountInfoUpdated()
{
    // Account details changed, so the listing is reloaded from the server, bypassing the cache.
    forceRefresh();
}

// Search

void FileBrowserDialog::doSearch(const QString &keyword)
{
    if (keyword.size() >= kMinSearchLength) {
        // Restarting the timer drops the earlier keystroke, so only the last text is searched, 300
        // ms after typing stops.
        m_searchDelayTimer->start();
        return;
    }
    m_searchDelayTimer->stop();
    if (m_searchRequest) {
        // The running request is dropped, so its answer no longer matches m_searchRequest.
        m_searchRequest->deleteLater();
        m_searchRequest = nullptr;
    }
    // The folder's own page: a folder entered from a search hit shows the
    // loading page until its listing is there (the table still holds the
    // folder left), a listing that failed under the hits its failure.
    if (m_folderPage != LoadingPage)
        enableHistoryButtons();
    showPage(m_folderPage);
}

void FileBrowserDialog::doRealSearch()
{
    // For example, Enter with two characters does nothing, and neither does a signed-out account.
    if (!searchActive() || !isSignedIn())
        return;
    if (m_searchRequest)
        m_searchRequest->deleteLater();
    m_searchDelayTimer->stop();
    // Loading covers hits on screen as well, and history stays disabled until results come.
    showLoading(true);
    // One library's hits: the view shows no library name.
    auto *request = keepWhileRunning(new FileSearchRequest(m_account, m_searchBar->text(), 1,
                                                           kSearchPageSize, m_repo.id, nullptr),
                                     this);
    m_searchRequest = request;
    connect(request, &FileSearchRequest::success, this,
            [this, request](const std::vector<FileSearchResult> &results, bool, bool) {
                onSearchSuccess(request, results);
            });
    connect(request, &LumivarApiRequest::failed, this,
            [this, request](const ApiError &error) { onSearchFailed(request, error); });
    request->send();
}

void FileBrowserDialog::onSearchSuccess(LumivarApiRequest *request,
                                        const std::vector<FileSearchResult> &results)
{
    // Answers from a replaced request, or arriving after the field dropped below three characters,
    // are ignored.
    if (!searchActive() || request != m_searchRequest)
        return;
    m_searchModel->setSearchResults(results);
    // While the folder's own listing is still outstanding, history stays disabled.
    if (m_folderPage != LoadingPage)
        enableHistoryButtons();
    showPage(SearchPage);
}

void FileBrowserDialog::onSearchFailed(LumivarApiRequest *request, const ApiError &)
{
    if (!searchActive() || request != m_searchRequest)
        return;
    if (m_folderPage != LoadingPage)
        enableHistoryButtons();
    // A failed search uses the failed page; its retry link runs onRefresh, which resends the
    // search while the field has text.
    showPage(FailedPage);
}

void FileBrowserDialog::onShowFolderRequested(const QString &path)
{
    // A hit's folder is entered without adding a history entry.
    enterPath(path);
}

// Opening files

void FileBrowserDialog::onDirentClicked(const LumvDirent &dirent)
{
    if (dirent.isDir())
        enterDir(dirent);
    else
        openFile(dirent);
}

void FileBrowserDialog::openLocal(const QString &localPath)
{
    if (m_with.openLocalFile)
        m_with.openLocalFile(localPath);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(localPath));
}

void FileBrowserDialog::openFile(const LumvDirent &dirent)
{
    const QString path = pathJoin(m_currentPath, dirent.name);
    qInfo("[FileBrowser] double clicked file %s", qUtf8Printable(path));
    // With no daemon, the file is always taken from the server or its cached copy.
    if (!m_with.daemon) {
        openCloudCopy(dirent, path);
        return;
    }
    // Counted so the wait cursor stays while any daemon question is open.
    daemonAsked(+1);
    m_with.daemon->getLocalRepo(
            m_repo.id, this, [this, dirent, path](const DaemonReply<LocalRepo> &reply) {
                daemonAsked(-1);
                // Not synced here, or no answer: the server's copy.
                if (!reply.answered || !reply.value.isValid() || reply.value.worktree.isEmpty()) {
                    openCloudCopy(dirent, path);
                    return;
                }
                const QString local = joinInsideFolder(reply.value.worktree, path);
                // An empty join or a missing file means the synced copy is not on disk; the user
                // is warned rather than given the server copy.
                if (local.isEmpty() || !QFileInfo(local).isFile()) {
                    // Plain text, so a file name containing markup is shown as typed.
                    showWarningBox(tr("File \"%1\" haven't been synced").arg(dirent.name), nullptr,
                                   Qt::PlainText);
                    return;
                }
                openLocal(local);
            });
}

void FileBrowserDialog::daemonAsked(int change)
{
    // For example, with two opens in flight the count is 2, and the cursor stays busy until both
    // have answered.
    m_daemonQuestions += change;
    if (m_daemonQuestions > 0)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void FileBrowserDialog::openCloudCopy(const LumvDirent &dirent, const QString &path)
{
    const QString cached = m_with.dataManager->getLocalCachedFile(m_repo.id, path, dirent.id);
    if (!cached.isEmpty() && QFileInfo(cached).isFile()) {
        const QFileInfo info(cached);
        qInfo("[FileBrowser] open cached file %s, size = %lld, mtime = %lld", qUtf8Printable(path),
              (long long)info.size(), (long long)info.lastModified().toMSecsSinceEpoch());
        // A locked file's copy is opened read-only; restoreWritePermissions undoes this once the
        // lock is gone.
        if (dirent.is_locked)
            QFile::setPermissions(cached, kReadOnly);
        // The copy is handed to the auto-update manager's watch before it is opened.
        emit watchCachedFileRequested(m_account, m_repo.id, path);
        openLocal(cached);
        return;
    }

    // A second open while the file is still downloading starts no further task.
    if (m_with.transfers->getDownloadTask(m_repo.id, path)) {
        qInfo("[FileBrowser] file is downloading %s", qUtf8Printable(path));
        return;
    }

    qInfo("[FileBrowser] file will be downloaded %s", qUtf8Printable(path));
    downloadFile(dirent, path);
}

void FileBrowserDialog::downloadFile(const LumvDirent &dirent, const QString &path)
{
    FileDownloadTask *task = m_with.dataManager->createDownloadTask(m_account, m_repo.id, path);
    // The entry is captured by value, so its lock flag at click time decides the copy's
    // permissions.
    connect(task, &FileNetworkTask::finished, this, [this, task, dirent](bool success) {
        onDownloadFinished(task, success, dirent.is_locked, dirent);
    });
}

void FileBrowserDialog::onDownloadFinished(FileDownloadTask *task, bool success, bool isFileLocked,
                                           const LumvDirent &entry)
{
    if (success) {
        // A Save As download went where the user chose and is not opened.
        if (task->isSaveAs())
            return;
        const QFileInfo info(task->localFilePath());
        qInfo("[FileBrowser] download file success %s, size = %lld, mtime = %lld",
              qUtf8Printable(task->path()), (long long)info.size(),
              (long long)info.lastModified().toMSecsSinceEpoch());
        if (isFileLocked)
            QFile::setPermissions(task->localFilePath(), kReadOnly);
        openLocal(task->localFilePath());
        return;
    }
    // In an encrypted library, HTTP 400 is taken as a missing password; once one is given, the
    // task is restarted instead of reported.
    if (m_repo.encrypted && handleRepoPasswordRequired(task, isFileLocked, entry))
        return;
    if (task->error() == TaskError::Canceled)
        return;
    QString reason = task->errorString();
    if (task->httpErrorCode() == 404)
        reason = tr("File does not exist");
    else if (task->httpErrorCode() == 401)
        reason = tr("Authorization expired");
    showWarningBox(tr("Failed to download file: %1").arg(reason), this, Qt::PlainText);
    // After the box, a 401 also switches the window to the signed-out page.
    if (task->httpErrorCode() == 401)
        showSignedOutPage();
}

bool FileBrowserDialog::handleRepoPasswordRequired(FileNetworkTask *task, bool isLocked,
                                                   const LumvDirent &entry)
{
    // Only HTTP 400 counts as a password request.
    if (task->httpErrorCode() != 400)
        return false;
    // A password is already being asked for, so this failure is reported as handled and no box is
    // shown.
    if (m_passwordDialogOpen)
        return true;
    // The task may be gone once the password dialog closes.
    std::function<void()> restart;
    if (task->type() == FileNetworkTask::Download) {
        LumvDirent file = entry;
        file.is_locked = isLocked;
        // Through the cached copy's check, as the first open: a copy the
        // user saved while this one failed or the password was asked for
        // is opened, not replaced.
        restart = [this, path = task->path(), file] {
            openCloudCopy(file, path);
        };
    } else if (auto *upload = qobject_cast<FileUploadTask *>(task))
        restart = uploadRestarter(upload);
    if (!askRepoPassword())
        return false;
    if (restart)
        restart();
    return true;
}

// The cache folder and the paste clipboard

void FileBrowserDialog::openCacheFolder()
{
    const QString repoFolder = m_with.dataManager->getLocalCacheRepoFolder(m_repo.id);
    QString inside = m_currentPath;
    // For example, "/a/b/" becomes "/a/b", and "/" becomes empty, which opens the library's cache
    // folder itself.
    while (inside.endsWith(QLatin1Char('/')))
        inside.chop(1);
    const QString folder = repoFolder.isEmpty() || inside.isEmpty()
                                   ? repoFolder
                                   : joinServerPath(repoFolder, inside);
    // mkpath also succeeds when the folder already exists.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        showWarningBox(tr("Unable to create cache folder"), this);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        showWarningBox(tr("Unable to open cache folder"), this);
}

void FileBrowserDialog::setFilesToBePasted(bool isCopy, const QMap<QString, int> &entries)
{
    s_pasteIsCopy = isCopy;
    // This overwrites any set marked earlier by any window, along with its source folder, library
    // and account.
    s_pasteSourceDir = m_currentPath;
    s_pasteFileNames = entries;
    s_pasteSourceRepoId = m_repo.id;
    s_pasteSourceAccount = m_account;
}

void FileBrowserDialog::rememberForPaste(bool isCopy, const QMap<QString, int> &entries)
{
    setFilesToBePasted(isCopy, entries);
}

void FileBrowserDialog::retryUploadCachedFile(const LumvDirent &dirent)
{
    emit cachedFileUploadRetryRequested(m_account, m_repo.id, pathJoin(m_currentPath, dirent.name));
}

bool FileBrowserDialog::hasFilesToBePasted()
{
    // An empty map means nothing is marked for paste.
    return !s_pasteFileNames.isEmpty();
}

// Events

void FileBrowserDialog::fixUploadButtonStyle(bool highlighted)
{
    // Margin and padding trade off so the icon stays in place: 12 px margin plus 3 px padding when
    // highlighted equals the 15 px margin otherwise.
    m_uploadButton->setStyleSheet(
            highlighted ? QStringLiteral("FileBrowserDialog QToolButton#uploadButton "
                                         "{background: #DFDFDF; padding: 3px;margin-left: 12px; "
                                         "border-radius: 2px;}")
                        : QStringLiteral("FileBrowserDialog QToolButton#uploadButton "
                                         "{background: #F5F5F7; padding: 0px;margin-left: 15px;}"));
}

bool FileBrowserDialog::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    const bool enter = type == QEvent::Enter, leave = type == QEvent::Leave;
    if (watched == m_uploadButton && (enter || leave)) {
        fixUploadButtonStyle(enter);
        // Enter and leave on these buttons are consumed after restyling.
        return true;
    }
    if (watched == m_refreshButton && (enter || leave)) {
        m_refreshButton->setStyleSheet(
                enter ? QStringLiteral("FileBrowserDialog QToolButton#refreshButton "
                                       "{background: #DFDFDF; padding: 3px;margin-right: 12px; "
                                       "border-radius: 2px;}")
                      : QStringLiteral("FileBrowserDialog QToolButton#refreshButton "
                                       "{background: #F5F5F7; padding: 0px;margin-right: 15px;}"));
        return true;
    }
    // Drops are taken only while the table page shows; on other pages the stack handles them as
    // usual.
    if (watched == m_stack && currentPage() == TablePage
        && (type == QEvent::DragEnter || type == QEvent::Drop))
        return handleDropEvent(event);
    return QDialog::eventFilter(watched, event);
}

bool FileBrowserDialog::handleDropEvent(QEvent *event)
{
    if (event->type() == QEvent::DragEnter) {
        auto *drag = static_cast<QDragEnterEvent *>(event);
        // Rows dragged inside the application are no upload.
        if (drag->source())
            return false;
        drag->setDropAction(Qt::CopyAction);
        // Only URI lists are accepted. Returning true even without acceptance keeps the stack from
        // handling the drag itself.
        if (drag->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
            drag->accept();
        return true;
    }
    auto *drop = static_cast<QDropEvent *>(event);
    if (drop->source() || !drop->mimeData()->hasUrls())
        return false;
    QStringList paths;
    // URLs with no local file, such as web links, are skipped.
    for (const QUrl &url : drop->mimeData()->urls())
        if (!url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    // The drop is accepted even in a read-only folder, so it ends there and a warning is shown
    // instead.
    drop->accept();
    if (m_currentReadonly)
        showWarningBox(tr("You do not have permission to upload to this folder"), this);
    else
        // As files chosen from the menu: one over a listed name is asked
        // about first.
        uploadOrUpdateMutipleFile(paths);
    return true;
}
