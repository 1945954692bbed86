/*
 * LumivarUserNameCompleter: turns a line edit into a user picker. While the
 * user types a name or an e-mail address it asks the server for matching
 * users, shows them in a popup list (avatar, "name <e-mail>") and remembers
 * the one finally chosen.
 *
 *     auto *completer = new LumivarUserNameCompleter(account, lineEdit, &requests, avatars);
 *     connect(lineEdit, &QLineEdit::returnPressed, ...);   // also after a choice
 *     if (completer->selectedUser().isValid()) ...
 *
 * The completer is a child of the line edit. A search starts 150 ms after
 * the last edit by the user (text set by the program starts none), at most
 * one request per text is out at a time, and a text answered less than
 * 5000 ms ago is answered from the cache. An answer for a text that is no
 * longer the field's is cached but not shown; an empty or failed answer
 * leaves the popup as it was. The signed-in user is never offered. The
 * cache holds at most kMaxCachedSearches texts: old answers make way.
 *
 * In the popup, Up, Down, Home, End and the page keys move, Return or Enter
 * or a click choose (the field then shows the user's name and emits
 * returnPressed), Escape or a click outside close it, and any other key
 * goes back to the field. Editing the text afterwards forgets the choice
 * once the next pause ends. GUI thread only.
 */
#ifndef TV_CLIENT_USER_NAME_COMPLETER_H
#define TV_CLIENT_USER_NAME_COMPLETER_H

#include "account.h"
#include "api-error.h"
#include "share-records.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

class AvatarService;
class QLineEdit;
class QTimer;
class QTreeWidget;
class SearchUsersRequest;
class ShareRequestFactory;

class LumivarUserNameCompleter : public QObject
{
    Q_OBJECT

public:
    static const int kMaxCachedSearches = 64;
    static const int kSearchDelayMs = 150;
    static const int kCacheLifetimeMs = 5000;

    // Searches as `account` with requests made by `requests`, showing the
    // avatars of `avatars`; neither is owned, both must outlive the
    // completer.
    LumivarUserNameCompleter(const Account &account, QLineEdit *editor,
                             ShareRequestFactory *requests, AvatarService *avatars);
    ~LumivarUserNameCompleter() override;

    // The chosen user; empty (not valid) until one is chosen.
    const LumivarUser &selectedUser() const { return m_selectedUser; }

    // For tests: the list of users, and the clock of the cache
    // (milliseconds since the epoch).
    QTreeWidget *popup() const { return m_popup.get(); }
    void setClock(std::function<qint64()> clock);
    int cachedSearchCount() const { return int(m_cache.size()); }

    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    void onSearchUsersSuccess(SearchUsersRequest *request, const QList<LumivarUser> &users);
    void onSearchUsersFailed(SearchUsersRequest *request);
    // Takes the popup's current row as the chosen user.
    void doneCompletion();
    void preventSuggest();
    // The typing pause ended: search for the field's text.
    void autoSuggest();
    // Fills and shows the popup with `users`, when `pattern` is still the
    // field's text.
    void showCompletion(const QList<LumivarUser> &users, const QString &pattern);
    void onAvatarUpdated(const QString &email, const QImage &avatar);

private:
    struct CacheEntry
    {
        QSet<LumivarUser> users;
        qint64 storedAt = 0;
    };

    void storeInCache(const QString &pattern, const QList<LumivarUser> &users);
    void hidePopup();

    Account m_account;
    QLineEdit *m_editor;
    ShareRequestFactory *m_requests;
    AvatarService *m_avatars;
    // Deleted later (it is a window of its own, maybe inside its event).
    std::unique_ptr<QTreeWidget, void (*)(QTreeWidget *)> m_popup;
    QTimer *m_timer;
    QSet<QString> m_patternsInFlight;
    QHash<QString, CacheEntry> m_cache;
    LumivarUser m_selectedUser;
    std::function<qint64()> m_clock;
};

#endif
