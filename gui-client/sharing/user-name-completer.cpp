/*
 * Searches users as the signed-in account while the user types into a line edit, and offers them
 * in a popup list. Each textEdited restarts a single-shot timer; when it fires, autoSuggest
 * answers from a short-lived cache or sends one search per text, and each answer goes through
 * storeInCache and showCompletion. The popup is a separate top-level window whose key and mouse
 * events pass through eventFilter, which moves the current row, chooses, closes, or hands typing
 * back to the field. doneCompletion records the chosen user and makes the field emit
 * returnPressed.
 */
#include "user-name-completer.h"

#include "avatar-service.h"
#include "share-request-factory.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

namespace {

const int kMaxVisibleRows = 7;

// This is the deleter for m_popup: the popup has no parent, so it is deleted here, later rather
// than at once.
void deletePopupLater(QTreeWidget *popup)
{
    if (popup)
        popup->deleteLater();
}

} // namespace

LumivarUserNameCompleter::LumivarUserNameCompleter(const Account &account, QLineEdit *editor,
                                                   ShareRequestFactory *requests,
                                                   AvatarService *avatars)
    : QObject(editor),
      m_account(account),
      m_editor(editor),
      m_requests(requests),
      m_avatars(avatars),
      m_popup(new QTreeWidget, deletePopupLater),
      m_timer(new QTimer(this)),
      m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    QTreeWidget *popup = m_popup.get();
    // Qt::Popup makes the list a top-level window of its own, and the focus proxy passes any focus
    // given to the popup on to the editor.
    popup->setWindowFlags(Qt::Popup);
    popup->setFocusPolicy(Qt::NoFocus);
    popup->setFocusProxy(editor);
    popup->setMouseTracking(true);
    popup->setColumnCount(2);
    popup->setUniformRowHeights(true);
    popup->setRootIsDecorated(false);
    popup->setEditTriggers(QAbstractItemView::NoEditTriggers);
    popup->setSelectionBehavior(QAbstractItemView::SelectRows);
    popup->setFrameStyle(QFrame::Box | QFrame::Plain);
    popup->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    popup->header()->hide();
    popup->setAccessibleName(tr("Matching users"));
    // Every event of the popup goes through eventFilter first, which is how its keys and clicks
    // reach the completer.
    popup->installEventFilter(this);
    connect(popup, &QTreeWidget::itemClicked, this, &LumivarUserNameCompleter::doneCompletion);

    m_timer->setSingleShot(true);
    m_timer->setInterval(kSearchDelayMs);
    connect(m_timer, &QTimer::timeout, this, &LumivarUserNameCompleter::autoSuggest);
    // Only the user's own edits: a text the program sets (a chosen user's
    // name) must not search again.
    connect(editor, &QLineEdit::textEdited, m_timer, qOverload<>(&QTimer::start));
    if (m_avatars)
        connect(m_avatars, &AvatarService::avatarUpdated, this,
                &LumivarUserNameCompleter::onAvatarUpdated);
}

LumivarUserNameCompleter::~LumivarUserNameCompleter() = default;

void LumivarUserNameCompleter::setClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
}

void LumivarUserNameCompleter::autoSuggest()
{
    // The choice is cleared before the empty-text check, so erasing the field also forgets it.
    m_selectedUser = LumivarUser();
    const QString pattern = m_editor->text().trimmed();
    if (pattern.isEmpty())
        return;

    const auto cached = m_cache.constFind(pattern);
    // Fresh means younger than kCacheLifetimeMs: for example, an entry stored at 10000 answers
    // until 14999, and at 15000 a new request goes out. Cached users come from a QSet, so their
    // order may differ from the server's.
    if (cached != m_cache.constEnd() && m_clock() < cached->storedAt + kCacheLifetimeMs) {
        showCompletion(cached->users.values(), pattern);
        return;
    }
    // Another pause on the same text while its request is out sends nothing, and the pending
    // answer will show it.
    if (m_patternsInFlight.contains(pattern))
        return;

    SearchUsersRequest *request = m_requests->searchUsers(m_account, pattern);
    // The request is parented to the completer, so a request still out goes with it; both handlers
    // below delete it later once it has answered.
    request->setParent(this);
    connect(request, &SearchUsersRequest::success, this,
            [this, request](const QList<LumivarUser> &users) {
                onSearchUsersSuccess(request, users);
            });
    connect(request, &LumivarApiRequest::failed, this,
            [this, request](const ApiError &) { onSearchUsersFailed(request); });
    m_patternsInFlight.insert(pattern);
    request->send();
}

void LumivarUserNameCompleter::onSearchUsersSuccess(SearchUsersRequest *request,
                                                    const QList<LumivarUser> &users)
{
    const QString pattern = request->pattern();
    // The pattern is taken from the request rather than from the field, because the field may have
    // changed since the request was sent.
    m_patternsInFlight.remove(pattern);
    request->deleteLater();
    storeInCache(pattern, users);
    // showCompletion itself drops the answer if the field no longer shows this pattern.
    showCompletion(users, pattern);
}

void LumivarUserNameCompleter::onSearchUsersFailed(SearchUsersRequest *request)
{
    // Only the in-flight mark goes, so the next pause on the same text tries again; nothing is
    // cached.
    m_patternsInFlight.remove(request->pattern());
    request->deleteLater();
}

void LumivarUserNameCompleter::storeInCache(const QString &pattern, const QList<LumivarUser> &users)
{
    const qint64 now = m_clock();
    // Expired answers are never shown again; without this every text ever
    // typed would stay for the dialog's life.
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        if (now >= it->storedAt + kCacheLifetimeMs)
            it = m_cache.erase(it);
        else
            ++it;
    }
    // Eviction happens only when a new text would exceed the limit: with 64 fresh entries, a 65th
    // text removes the entry with the smallest storedAt, while replacing a cached text keeps the
    // count.
    if (!m_cache.contains(pattern) && m_cache.size() >= kMaxCachedSearches) {
        const auto oldest = std::min_element(
                m_cache.begin(), m_cache.end(),
                [](const CacheEntry &a, const CacheEntry &b) { return a.storedAt < b.storedAt; });
        m_cache.erase(oldest);
    }
    m_cache.insert(pattern, CacheEntry{QSet<LumivarUser>(users.begin(), users.end()), now});
}

void LumivarUserNameCompleter::showCompletion(const QList<LumivarUser> &users,
                                              const QString &pattern)
{
    if (users.isEmpty())
        return;
    // The text is compared trimmed, as autoSuggest's pattern is.
    if (pattern != m_editor->text().trimmed())
        return;

    QTreeWidget *popup = m_popup.get();
    popup->setUpdatesEnabled(false);
    popup->clear();
    for (const LumivarUser &user : users) {
        // The signed-in user is skipped by comparing each user's e-mail with the account's
        // username.
        if (user.email == m_account.username)
            continue;
        auto *item = new QTreeWidgetItem(popup);
        const QImage avatar = m_avatars ? m_avatars->getAvatarByEmail(user.email) : QImage();
        item->setIcon(0, QPixmap::fromImage(avatar));
        item->setText(1, QStringLiteral("%1 <%2>").arg(user.name, user.displayEmail()));
        // The whole user is stored in the item, so that doneCompletion and onAvatarUpdated can
        // read it back.
        item->setData(1, Qt::UserRole, QVariant::fromValue(user));
    }
    // The first row is made current, so pressing Return right away chooses it.
    popup->setCurrentItem(popup->topLevelItem(0));
    popup->resizeColumnToContents(0);
    popup->setUpdatesEnabled(true);

    const int rowHeight = popup->sizeHintForRow(0);
    const int rows = std::min(kMaxVisibleRows, popup->topLevelItemCount());
    popup->move(m_editor->mapToGlobal(QPoint(0, m_editor->height())));
    // The popup is placed just below the field, as wide as it, and at most kMaxVisibleRows rows
    // tall plus 6 pixels; for example, 10 users at 24 pixels a row give 7 * 24 + 6 = 174 pixels.
    popup->resize(m_editor->width(), std::max(rowHeight * rows + 6, popup->minimumHeight()));
    popup->setFocus();
    if (!popup->isVisible())
        popup->show();
}

void LumivarUserNameCompleter::hidePopup()
{
    m_popup->hide();
    m_editor->setFocus();
}

void LumivarUserNameCompleter::doneCompletion()
{
    // The timer stops first, so that a pause still pending cannot clear the choice made here.
    m_timer->stop();
    hidePopup();
    // The row is read after hiding because hiding keeps the items, so the current row is still
    // there.
    QTreeWidgetItem *item = m_popup->currentItem();
    if (!item)
        return;
    m_selectedUser = item->data(1, Qt::UserRole).value<LumivarUser>();
    // setText emits no textEdited, so showing the name starts no new search.
    m_editor->setText(m_selectedUser.name);
    emit m_editor->returnPressed();
}

void LumivarUserNameCompleter::preventSuggest()
{
    m_timer->stop();
}

void LumivarUserNameCompleter::onAvatarUpdated(const QString &email, const QImage &avatar)
{
    // By the user's own e-mail: the shown text may hold another address
    // (a contact e-mail), or one address inside another ("a@x" in "aa@x").
    QTreeWidget *popup = m_popup.get();
    for (int i = 0; i < popup->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = popup->topLevelItem(i);
        if (item->data(1, Qt::UserRole).value<LumivarUser>().email == email)
            item->setIcon(0, QPixmap::fromImage(avatar));
    }
}

bool LumivarUserNameCompleter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_popup.get())
        return false;

    // A Qt::Popup window also receives presses made outside it; each press that reaches the filter
    // closes the popup and is consumed.
    if (event->type() == QEvent::MouseButtonPress) {
        hidePopup();
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return false;

    auto *key = static_cast<QKeyEvent *>(event);
    switch (key->key()) {
    case Qt::Key_Escape:
        hidePopup();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        doneCompletion();
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // These keys are returned unhandled, so the tree widget moves its current row.
        return false;
    default:
        // Typing goes on in the field; the popup comes back after the
        // next pause.
        m_editor->setFocus();
        // The key is replayed into the field, whose textEdited restarts the timer; the popup hides
        // now and is filled again after the pause.
        QApplication::sendEvent(m_editor, event);
        m_popup->hide();
        return true;
    }
}
