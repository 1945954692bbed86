// Change descriptions: which phrases of a commit description are replaced
// by their translations and which parts are kept, and the texts of
// activity events. A translator that marks every text it is asked for in
// the context "QObject" shows exactly what went through translation.
#include "brand.h"
#include "commit-desc-translation.h"

#include <QCoreApplication>
#include <QTest>
#include <QTranslator>

namespace {

// Translates "X" of the context "QObject" into "<X>".
class MarkingTranslator : public QTranslator
{
public:
    // Marks only texts of the context "QObject"; for any other context the empty result lets Qt
    // keep the source text, so those texts show unmarked.
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (qstrcmp(context, "QObject") != 0)
            return QString();
        return QStringLiteral("<%1>").arg(QString::fromUtf8(sourceText));
    }
    // Reports itself as not empty although it loads no translation file.
    bool isEmpty() const override { return false; }
};

} // namespace

// Checks which phrases of commit descriptions and activity events go through translation, using
// the marking translator so that each translated phrase shows between angle brackets.
class CommitDescTranslationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commitDescriptions_data();
    void commitDescriptions();
    void eventTexts_data();
    void eventTexts();

private:
    // Lives as long as the test object, which is required because QCoreApplication keeps only a
    // pointer to an installed translator.
    MarkingTranslator m_translator;
};

void CommitDescTranslationTest::initTestCase()
{
    // Before the first description: the operation words are looked up once.
    QVERIFY(QCoreApplication::installTranslator(&m_translator));
}

void CommitDescTranslationTest::commitDescriptions_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("expected");

    // Both merge rows expect this one text, with the brand filled in after translation, so the
    // brand itself is never marked.
    const QString merge = QStringLiteral("<Auto merge by %1 system>").arg(getBrand());
    // clang-format off
    QTest::newRow("reverted repo")
        << "Reverted repo to status at 2024-01-02 12:00:00"
        << "<Reverted library to status at> 2024-01-02 12:00:00";
    QTest::newRow("reverted library")
        << "Reverted library to status at 2024-01-02"
        << "<Reverted library to status at> 2024-01-02";
    // The whole sentence, file name and time included, is translated as one text and gains a
    // closing period; the quoted name keeps its inner quotes.
    QTest::newRow("reverted file")
        << "Reverted file \"a \"b\".txt\" to status at 2024-01-02 12:00"
        << "<Reverted file \"a \"b\".txt\" to status at 2024-01-02 12:00.>";
    // Without a quoted name and a status time the revert form does not match, so the line is
    // parsed for operation phrases: only Deleted "b" is kept, with a period added.
    QTest::newRow("reverted file not fitting goes line by line")
        << "Reverted file a.txt, then Deleted \"b\""
        << "<Deleted> \"b\".";
    QTest::newRow("recovered directory")
        << "Recovered deleted directory \"d\""
        << "<Recovered deleted directory> \"d\"";
    QTest::newRow("changed library")
        << "Changed library name or description"
        << "<Changed library name or description>";
    // Only the exact wording is translated; another sentence starting the same way is left as it
    // is.
    QTest::newRow("changed library, other wording kept")
        << "Changed library settings"
        << "Changed library settings";
    QTest::newRow("merged") << "Merged ann's changes" << merge;
    QTest::newRow("auto merge") << "Auto merge by system" << merge;
    // Translation works line by line: the empty line and the middle line stay unchanged, and
    // counts go inside their phrase, as in "<and 2 more>" and then "<files>".
    QTest::newRow("two lines and an empty one")
        << "Added \"a.txt\" and 2 more files.\n\nDeleted directory \"x\"\nRemoved directory \"d\" and 10 more directories."
        << "<Added> \"a.txt\" <and 2 more> <files>.\n\nDeleted directory \"x\"\n<Removed directory> \"d\" <and 10 more> <directories>.";
    // The longer operation phrase wins over its prefix "Added".
    QTest::newRow("longer operation word")
        << "Added or modified \"n\"."
        << "<Added or modified> \"n\".";
    // Text before the phrase and after the quoted name is dropped, and a period closes the line.
    QTest::newRow("text around the phrase dropped")
        << "note: Modified \"a\" (2)"
        << "<Modified> \"a\".";
    // "Changed" is not an operation word, so the line is returned unchanged.
    QTest::newRow("unknown operation word unchanged")
        << "Changed \"a.txt\"."
        << "Changed \"a.txt\".";
    // Percent markers inside names are not filled in as arguments.
    QTest::newRow("percent signs in names stay") << "Renamed \"%1 %2\"." << "<Renamed> \"%1 %2\".";
    // clang-format on
}

void CommitDescTranslationTest::commitDescriptions()
{
    QFETCH(QString, description);
    QFETCH(QString, expected);
    QCOMPARE(translateCommitDesc(description), expected);
}

// Each row gives the event's object type, operation type, name and days, and the object name and
// operation text expected back.
void CommitDescTranslationTest::eventTexts_data()
{
    QTest::addColumn<QString>("objType");
    QTest::addColumn<QString>("opType");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("operation");

    // Fixed fields of every row: path "/d/p", repo "Lib" (old "OldLib"),
    // old path "/d/o", old name "o.txt". "-" stands for "not assigned".
    // clang-format off
    QTest::newRow("library created")  << "repo" << "create" << "n" << 0 << "Lib" << "<Created library>";
    QTest::newRow("library renamed")  << "repo" << "rename" << "n" << 0 << "OldLib => Lib" << "<Renamed library>";
    QTest::newRow("library deleted")  << "repo" << "delete" << "n" << 0 << "Lib" << "<Deleted library>";
    QTest::newRow("library restored") << "repo" << "recover" << "n" << 0 << "Lib" << "<Restored library>";
    // The day count goes into the translated text, so it shows inside the marks: "days 30" rather
    // than after them.
    QTest::newRow("trash, days")      << "repo" << "clean_up_trash" << "n" << 30 << "Lib" << "<Removed items older than days 30 from trash>";
    // Zero days means the whole trash, with a wording of its own.
    QTest::newRow("trash, all")       << "repo" << "clean_up_trash" << "n" << 0 << "Lib" << "<Removed all items from trash>";
    // An unhandled operation leaves the operation text as the caller set it, here "-".
    QTest::newRow("library, other")   << "repo" << "edit" << "n" << 0 << "Lib" << "-";
    QTest::newRow("draft")            << "draft" << "anything" << "n.md" << 0 << "n.md" << "<Published draft>";
    QTest::newRow("file created")     << "file" << "create" << "a.txt" << 0 << "a.txt" << "<Created file>";
    // The "(draft).md" ending turns the file wording into draft wording.
    QTest::newRow("draft created")    << "file" << "create" << "notes(draft).md" << 0 << "notes(draft).md" << "<Created draft>";
    // Renames show "old => new": file names for files, repo names for libraries and full paths for
    // folders.
    QTest::newRow("file renamed")     << "file" << "rename" << "n.txt" << 0 << "o.txt => n.txt" << "<Renamed file>";
    QTest::newRow("file deleted")     << "file" << "delete" << "a.txt" << 0 << "a.txt" << "<Deleted file>";
    QTest::newRow("draft deleted")    << "file" << "delete" << "x(draft).md" << 0 << "x(draft).md" << "<Deleted draft>";
    QTest::newRow("file restored")    << "file" << "recover" << "a" << 0 << "a" << "<Restored file>";
    QTest::newRow("file moved")       << "file" << "move" << "a" << 0 << "a" << "<Moved file>";
    QTest::newRow("file edited")      << "file" << "edit" << "a" << 0 << "a" << "<Updated file>";
    QTest::newRow("file, other")      << "file" << "lock" << "a" << 0 << "a" << "-";
    // Folder objects are named by their path, not by the name argument.
    QTest::newRow("folder created")   << "dir" << "create" << "p" << 0 << "/d/p" << "<Created folder>";
    QTest::newRow("folder renamed")   << "dir" << "rename" << "p" << 0 << "/d/o => /d/p" << "<Renamed folder>";
    QTest::newRow("folder deleted")   << "dir" << "delete" << "p" << 0 << "/d/p" << "<Deleted folder>";
    QTest::newRow("folder restored")  << "dir" << "recover" << "p" << 0 << "/d/p" << "<Restored folder>";
    QTest::newRow("folder moved")     << "dir" << "move" << "p" << 0 << "/d/p" << "<Moved folder>";
    QTest::newRow("folder, other")    << "dir" << "share" << "p" << 0 << "/d/p" << "-";
    // Types are matched case-sensitively: "File" is not "file", so the object name is the path, as
    // for folders, and the operation stays "-".
    QTest::newRow("case matters")     << "File" << "Create" << "p" << 0 << "/d/p" << "-";
    // clang-format on
}

void CommitDescTranslationTest::eventTexts()
{
    QFETCH(QString, objType);
    QFETCH(QString, opType);
    QFETCH(QString, name);
    QFETCH(int, days);
    QFETCH(QString, object);
    QFETCH(QString, operation);

    QString objectName;
    // Preset so that a call that leaves the operation untouched can be told apart from one that
    // sets it to an empty text.
    QString operationText = QStringLiteral("-");
    translateEventDesc("/d/p", name, "Lib", objType, opType, "OldLib", "/d/o", "o.txt", days,
                       &objectName, &operationText);
    QCOMPARE(objectName, object);
    QCOMPARE(operationText, operation);
}

QTEST_GUILESS_MAIN(CommitDescTranslationTest)
#include "test_commit_desc_translation.moc"
