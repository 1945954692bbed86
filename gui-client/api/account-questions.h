/*
 * How the owner of the account store answers what the store cannot decide
 * alone: its warnings become the warning box, a re-login the re-login
 * dialog (after a sign-in the new current account's libraries get their
 * missing sync tokens), and the end of the last account the sign-in
 * dialog. The application controller calls it once for its store with its
 * prompts; tests call it with their fakes:
 *
 *     answerAccountQuestions(accounts, &prompts);
 *
 * Both objects must outlive the connections (they end with `accounts`).
 * The dialogs run where the store emits: the store never emits inside a
 * network reply's signal.
 */
#ifndef TV_CLIENT_ACCOUNT_QUESTIONS_H
#define TV_CLIENT_ACCOUNT_QUESTIONS_H

class AccountManager;
class UserPrompts;

void answerAccountQuestions(AccountManager *accounts, UserPrompts *prompts);

#endif
