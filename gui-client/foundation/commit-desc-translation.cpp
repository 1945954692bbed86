/*
 * Puts translations in place of the English phrases of commit descriptions and builds activity
 * texts from event fields. translateCommitDesc first checks a few fixed sentences by their prefix.
 * Any other description is split into lines, and each line goes to translateCommitDescLine, which
 * matches a pattern built from the keys of the operation-word table. The table and both patterns
 * are function-local statics, built on their first call. translateEventDesc stands apart and picks
 * its texts by object type and then by operation.
 */
#include "commit-desc-translation.h"

#include "brand.h"

#include <QObject>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Joins the old and new names of a rename: "a.txt" and "b.txt" give "a.txt => b.txt".
const char kRenameArrow[] = " => ";

// "Reverted file "NAME" to status at TIME": the name may hold quotes, so
// the first group is greedy up to the last quote that still lets the rest
// match.
const QRegularExpression &revertedFilePattern()
{
    // Example: 'Reverted file "a "b" c" to status at 10:00' gives 'a "b" c' as group 1 and '10:00'
    // as group 2.
    static const QRegularExpression pattern(
            QStringLiteral("Reverted file \"(.*)\" to status at (.*)"));
    return pattern;
}

const QRegularExpression &linePattern()
{
    // Each key is escaped. A space and a quote must follow the word, so "Added" cannot take the
    // start of "Added directory". The unordered iteration of the hash therefore does not change
    // which word is captured.
    static const QRegularExpression pattern = [] {
        QStringList words;
        for (auto it = commitOperationTexts().cbegin(); it != commitOperationTexts().cend(); ++it)
            words.append(QRegularExpression::escape(it.key()));
        // Groups: 1 word, 2 name, 3 optional tail, 4 count, 5 kind. 'Added "a.txt" and 2 more
        // files.' gives "a.txt", "and 2 more files", "2" and "files". The final period lies
        // outside the match.
        return QRegularExpression(
                QStringLiteral("(%1) \"(.*)\"\\s?(and ([0-9]+) more (files|directories))?")
                        .arg(words.join(QLatin1Char('|'))));
    }();
    return pattern;
}

// The comparison is case-sensitive: "notes(draft).md" is a draft, but "notes(Draft).md" is not.
bool isDraft(const QString &name)
{
    return name.endsWith(QLatin1String("(draft).md"));
}

} // namespace

// The keys also build linePattern, so a word added here is both recognised and translated.
const QHash<QString, QString> &commitOperationTexts()
{
    // Each key written out inside tr so that the translation tools find it.
    static const QHash<QString, QString> texts{
            {QStringLiteral("Added"), QObject::tr("Added")},
            {QStringLiteral("Added or modified"), QObject::tr("Added or modified")},
            {QStringLiteral("Deleted"), QObject::tr("Deleted")},
            {QStringLiteral("Removed"), QObject::tr("Removed")},
            {QStringLiteral("Modified"), QObject::tr("Modified")},
            {QStringLiteral("Renamed"), QObject::tr("Renamed")},
            {QStringLiteral("Moved"), QObject::tr("Moved")},
            {QStringLiteral("Added directory"), QObject::tr("Added directory")},
            {QStringLiteral("Removed directory"), QObject::tr("Removed directory")},
            {QStringLiteral("Renamed directory"), QObject::tr("Renamed directory")},
            {QStringLiteral("Moved directory"), QObject::tr("Moved directory")},
    };
    return texts;
}

QString translateCommitDescLine(const QString &line)
{
    // match searches the whole line, so the first occurrence anywhere in it counts, not only one
    // at the start.
    const QRegularExpressionMatch match = linePattern().match(line);
    if (!match.hasMatch())
        return line;

    const QString word = match.captured(1);
    // Group 1 can only be one of the table's keys, because the pattern is built from them.
    const QString op = commitOperationTexts().value(word, word);
    const QString name = match.captured(2);
    // Without an "and N more" tail, 'Deleted "b".' is rebuilt as tr("Deleted") followed by '
    // "b".'.
    if (match.captured(3).isEmpty())
        return QStringLiteral("%1 \"%2\".").arg(op, name);

    // Group 5 can only be "files" or "directories", so anything other than "files" means
    // directories.
    const QString kind = match.captured(5) == QLatin1String("files") ? QObject::tr("files")
                                                                     : QObject::tr("directories");
    // The count goes in as the digits written in group 4; it is not parsed.
    const QString more = QObject::tr("and %1 more").arg(match.captured(4));
    return QStringLiteral("%1 \"%2\" %3 %4.").arg(op, name, more, kind);
}

QString translateCommitDesc(const QString &description)
{
    // The work is done on a copy, because replace changes the string in place.
    QString d = description;
    // replace rewrites every "repo" in the text, so the next check also takes "Reverted repo ..."
    // descriptions.
    if (d.startsWith(QLatin1String("Reverted repo")))
        d.replace(QLatin1String("repo"), QLatin1String("library"));

    if (d.startsWith(QLatin1String("Reverted library"))) {
        // Only the fixed phrase is replaced; the time after it stays as written.
        return d.replace(QLatin1String("Reverted library to status at"),
                         QObject::tr("Reverted library to status at"));
    }
    // A "Reverted file" text that the pattern does not match falls through to the line-by-line
    // translation below.
    if (d.startsWith(QLatin1String("Reverted file"))) {
        const QRegularExpressionMatch match = revertedFilePattern().match(d);
        if (match.hasMatch()) {
            // The name and the time go back verbatim into the translated sentence.
            return QObject::tr("Reverted file \"%1\" to status at %2.")
                    .arg(match.captured(1), match.captured(2));
        }
    } else if (d.startsWith(QLatin1String("Recovered deleted directory"))) {
        return d.replace(QLatin1String("Recovered deleted directory"),
                         QObject::tr("Recovered deleted directory"));
    } else if (d.startsWith(QLatin1String("Changed library"))) {
        // Only the full phrase is swapped. A "Changed library" text with other wording comes back
        // unchanged and does not go through the lines.
        return d.replace(QLatin1String("Changed library name or description"),
                         QObject::tr("Changed library name or description"));
    } else if (d.startsWith(QLatin1String("Merged")) || d.startsWith(QLatin1String("Auto merge"))) {
        // The original text is dropped: every merge description becomes this one sentence carrying
        // the brand.
        return QObject::tr("Auto merge by %1 system").arg(getBrand());
    }

    // Each line is translated on its own, so a description of several kinds of change keeps its
    // line breaks.
    QStringList lines = d.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = translateCommitDescLine(line);
    return lines.join(QLatin1Char('\n'));
}

// Decides by objType first ("repo", "draft", "file", anything else), then by opType. An unknown
// opType still sets objectName but leaves operationText as the caller passed it.
void translateEventDesc(const QString &path, const QString &name, const QString &repoName,
                        const QString &objType, const QString &opType, const QString &oldRepoName,
                        const QString &oldPath, const QString &oldName, int days,
                        QString *objectName, QString *operationText)
{
    if (objType == QLatin1String("repo")) {
        *objectName = repoName;
        // A rename replaces the object text with "oldRepoName => repoName". days matters only for
        // clean_up_trash: 30 gives the sentence with 30, and 0 gives the remove-all text.
        if (opType == QLatin1String("create")) {
            *operationText = QObject::tr("Created library");
        } else if (opType == QLatin1String("rename")) {
            *operationText = QObject::tr("Renamed library");
            *objectName = oldRepoName + kRenameArrow + repoName;
        } else if (opType == QLatin1String("delete")) {
            *operationText = QObject::tr("Deleted library");
        } else if (opType == QLatin1String("recover")) {
            *operationText = QObject::tr("Restored library");
        } else if (opType == QLatin1String("clean_up_trash")) {
            *operationText
                    = days != 0
                              ? QObject::tr("Removed items older than days %1 from trash").arg(days)
                              : QObject::tr("Removed all items from trash");
        }
    } else if (objType == QLatin1String("draft")) {
        *objectName = name;
        *operationText = QObject::tr("Published draft");
    } else if (objType == QLatin1String("file")) {
        *objectName = name;
        // A draft, known by its "(draft).md" suffix, gets draft wording for create and delete
        // only; its other operations use file wording.
        if (opType == QLatin1String("create")) {
            *operationText
                    = isDraft(name) ? QObject::tr("Created draft") : QObject::tr("Created file");
        } else if (opType == QLatin1String("rename")) {
            *operationText = QObject::tr("Renamed file");
            *objectName = oldName + kRenameArrow + name;
        } else if (opType == QLatin1String("delete")) {
            *operationText
                    = isDraft(name) ? QObject::tr("Deleted draft") : QObject::tr("Deleted file");
        } else if (opType == QLatin1String("recover")) {
            *operationText = QObject::tr("Restored file");
        } else if (opType == QLatin1String("move")) {
            *operationText = QObject::tr("Moved file");
        } else if (opType == QLatin1String("edit")) {
            *operationText = QObject::tr("Updated file");
        }
    } else {
        *objectName = path;
        // Every other objType is treated as a folder named by its path; its rename uses oldPath.
        if (opType == QLatin1String("create")) {
            *operationText = QObject::tr("Created folder");
        } else if (opType == QLatin1String("rename")) {
            *operationText = QObject::tr("Renamed folder");
            *objectName = oldPath + kRenameArrow + path;
        } else if (opType == QLatin1String("delete")) {
            *operationText = QObject::tr("Deleted folder");
        } else if (opType == QLatin1String("recover")) {
            *operationText = QObject::tr("Restored folder");
        } else if (opType == QLatin1String("move")) {
            *operationText = QObject::tr("Moved folder");
        }
    }
}
