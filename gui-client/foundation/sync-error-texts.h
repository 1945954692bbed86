/*
 * User texts of the daemon's sync error ids.
 *
 * The daemon reports why a library or a file failed to sync as a small
 * integer (its sync error id, 0 to 40). Wherever the client shows such an
 * error as text (a library's state, clone tasks, the sync-error records) it
 * asks syncErrorText; the library tree's tooltip asks syncErrorTextWithHint,
 * which for errors about single files adds a pointer to the list of them:
 *
 *     syncErrorText(13)          == "Network error"
 *     syncErrorTextWithHint(35)  == "Failed to download file. ... Right click and
 *                                    choose \"Show sync errors\" to find details"
 *
 * Texts are translated in the context "QObject"; the English sentences are
 * the keys, and a hinted sentence is a key of its own. Ids without a text
 * (29 "no error", 31, which this platform never reports, and any id outside
 * 0 to 40) give an empty text and one warning "Unknown sync error" per call.
 *
 * GUI thread only: the lookup uses the installed translators.
 */
#ifndef TV_CLIENT_SYNC_ERROR_TEXTS_H
#define TV_CLIENT_SYNC_ERROR_TEXTS_H

#include <QString>

// The translated text of sync error `id`; empty, after the warning, for an
// id without a text.
QString syncErrorText(int id);

// For the ids whose errors are listed per file (0, 4, 5, 6, 9, 30, 35, 37)
// the translated text followed by the hint to look at the sync errors;
// syncErrorText(id) for every other id.
QString syncErrorTextWithHint(int id);

#endif
