/*
 * A test's answer to the questions of a one-shot run of the program, where
 * no test code runs inside the process: the uninstall clean-up
 * ("--remove-user-data") and the box saying that a client is already
 * running.
 *
 *     TINDERVALE_TEST_ANSWER=Yes tindervale-client -X
 *
 * answerFromEnvironment, called by those two paths only, reads
 * "TINDERVALE_TEST_ANSWER"; when set, it installs a modal runner
 * (modal-runner.h) that shows each question, prints "question: TEXT" on
 * standard error (the texts of the question's labels, or the box's text),
 * clicks the button whose text, without its '&', is the answer, and waits
 * until the question has ended, as a user's click would. A question
 * without such a button is rejected, after "no button NAME" on standard
 * error. Unset, nothing changes: the questions run as they do for the user.
 * GUI thread.
 */
#ifndef TV_CLIENT_SCRIPTED_ANSWER_H
#define TV_CLIENT_SCRIPTED_ANSWER_H

// True when the environment named an answer and its runner is installed.
bool answerFromEnvironment();

#endif
