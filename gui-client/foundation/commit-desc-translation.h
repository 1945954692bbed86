/*
 * Library change descriptions in the user's language.
 *
 * The daemon and the server describe commits in English, one line per kind
 * of change ('Added "a.txt" and 2 more files.', 'Deleted "b".'), or in a few
 * fixed sentences (reverts, recoveries, merges). translateCommitDesc
 * recognises those phrases and puts their translations in place, keeping
 * the names and times they carry; a description it does not recognise is
 * shown as it came:
 *
 *     translateCommitDesc("Added \"a.txt\" and 2 more files.")
 *         == tr("Added") + " \"a.txt\" " + tr("and %1 more").arg(2) + " " + tr("files") + "."
 *
 * Activity events of the newer form come as fields (object type, operation,
 * names and paths) instead of a sentence; translateEventDesc turns them into
 * the operation text ("Created file") and the object text (a name, or "old
 * => new" for a rename) that the activity list shows.
 *
 * Phrases are translated in the context "QObject", with the English text as
 * the key. The operation words are looked up once per process, so a language
 * chosen later takes effect after a restart, as every other text does. GUI
 * thread only.
 */
#ifndef TV_CLIENT_COMMIT_DESC_TRANSLATION_H
#define TV_CLIENT_COMMIT_DESC_TRANSLATION_H

#include <QHash>
#include <QString>

// A whole commit description, line by line where it is not one of the fixed
// sentences.
QString translateCommitDesc(const QString &description);

// One line: the first 'WORD "name"[ and N more files|directories]' in it,
// rebuilt with the translated words and ending in a period; text before and
// after that part is dropped. A line without such a part comes back
// unchanged.
QString translateCommitDescLine(const QString &line);

// The 11 operation words of description lines ("Added", "Added or
// modified", "Deleted", "Removed", "Modified", "Renamed", "Moved", "Added
// directory", "Removed directory", "Renamed directory", "Moved directory")
// and their translations, made on first use.
const QHash<QString, QString> &commitOperationTexts();

// The texts of one activity event. `objectName` and `operationText` are
// assigned only for the combinations the activity list knows; callers pass
// empty strings. `days` is what a trash clean-up kept (0: everything went).
void translateEventDesc(const QString &path, const QString &name, const QString &repoName,
                        const QString &objType, const QString &opType, const QString &oldRepoName,
                        const QString &oldPath, const QString &oldName, int days,
                        QString *objectName, QString *operationText);

#endif
