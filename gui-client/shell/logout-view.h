/*
 * LogoutView: the page a view shows in place of its content while the user
 * is signed out: one centred line with a link, to sign in again to the
 * current account, or to add an account when there is none.
 *
 * The library, starred-files, activities and search tabs and the file
 * browser each put one into their stacked view and decide when to show
 * it:
 *
 *     auto *logout = new LogoutView(accounts);
 *     logout->setTabStyle();            // in the main window's tabs
 *     stack->addWidget(logout);
 *
 * It follows the account store handed in (which must outlive it; none:
 * the "Add an account" text, whose link does nothing): with accounts,
 * "You are logout. Please login" whose link signs the first listed account
 * in again (AccountManager::reloginAccount); without, the link "Add an
 * account", which emits the store's requireAddAccount. One click is one
 * action, however often the list changed.
 */
#ifndef TV_CLIENT_LOGOUT_VIEW_H
#define TV_CLIENT_LOGOUT_VIEW_H

#include <QWidget>

class AccountManager;
class QLabel;

class LogoutView : public QWidget
{
    Q_OBJECT

public:
    explicit LogoutView(AccountManager *accounts, QWidget *parent = nullptr);

    // The look of a main-window tab page.
    void setTabStyle();

    // The label's text (rich text with the link).
    QString text() const;

private slots:
    void onAccountChanged();
    void reloginCurrentAccount();

private:
    AccountManager *m_accounts;
    QLabel *m_label;
};

#endif
