/*
 * Connects the store's warning, sign-in and re-login signals to the matching prompts; each lambda
 * runs with the store as its context object.
 */
#include "account-questions.h"

#include "account-manager.h"
#include "user-prompts.h"

void answerAccountQuestions(AccountManager *accounts, UserPrompts *prompts)
{
    QObject::connect(accounts, &AccountManager::warning, accounts,
                     [prompts](const QString &text) { prompts->showWarningBox(text); });
    QObject::connect(accounts, &AccountManager::signInRequired, accounts,
                     [prompts] { prompts->runSignInDialog(); });
    QObject::connect(accounts, &AccountManager::accountRequireRelogin, accounts,
                     [accounts, prompts](const Account &account) {
                         // The current account is read only after the dialog succeeds, so the
                         // tokens are fetched for whoever the dialog signed in.
                         if (prompts->runReloginDialog(account))
                             accounts->fetchMissingRepoTokens(accounts->currentAccount());
                     });
}
