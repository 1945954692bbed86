// The guard in front of every recursive removal of the client's, and the
// removal itself: what is refused, that nothing is followed through links,
// and that what links inside point at stays.
#include "folder-removal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Creates the parent folders, then a one-byte file; the file is closed when it goes out of scope.
void writeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

} // namespace

// Checks the guard that refuses removing folders such as root, home, parents of protected folders
// and paths through links, and checks that removal deletes links without touching what they point
// at.
class FolderRemovalTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void guard_data();
    void guard();
    void removalFollowsNoLink();
    void refusedFolderStays();

private:
    // Replaced before each test function, which deletes the previous folder and its contents.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_config;
    QString m_data;
};

void FolderRemovalTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    m_config = m_root->filePath("conf/tindervale");
    m_data = m_root->filePath("store/data");
    QDir().mkpath(m_config);
    QDir().mkpath(m_data);
    QDir().mkpath(m_root->filePath("libs/docs"));
    // to-home points at the real home folder; the guard must refuse it even though it lies inside
    // the test's folder.
    QVERIFY(QFile::link(QDir::homePath(), m_root->filePath("to-home")));
    QVERIFY(QFile::link(m_root->filePath("libs"), m_root->filePath("to-libs")));
}

void FolderRemovalTest::guard_data()
{
    // ROOT in a row is replaced by the temporary folder's path before the check.
    QTest::addColumn<QString>("path"); // ROOT: the test's folder
    QTest::addColumn<bool>("allowed");
    const QString home = QDir::homePath();
    // clang-format off
    QTest::newRow("root")                      << "/"                          << false;
    QTest::newRow("home")                      << home                         << false;
    QTest::newRow("home, written otherwise")   << home + "/./"                 << false;
    QTest::newRow("a folder holding home")     << QFileInfo(home).path()       << false;
    QTest::newRow("a mount root")              << "/proc"                      << false;
    QTest::newRow("a link to home")            << "ROOT/to-home"               << false;
    QTest::newRow("a folder through a link")   << "ROOT/to-libs/docs"          << false;
    QTest::newRow("relative")                  << "libs/docs"                  << false;
    QTest::newRow("empty")                     << ""                           << false;
    // Ancestors of a protected folder are refused, while the protected folders themselves are
    // allowed.
    QTest::newRow("parent of the config")      << "ROOT/conf"                  << false;
    QTest::newRow("parent of the data folder") << "ROOT/store"                 << false;
    QTest::newRow("above both")                << "ROOT"                       << false;
    QTest::newRow("the config folder itself")  << "ROOT/conf/tindervale"       << true;
    QTest::newRow("the data folder itself")    << "ROOT/store/data"            << true;
    QTest::newRow("a library folder")          << "ROOT/libs/docs"             << true;
    // A folder that does not exist yet is allowed.
    QTest::newRow("a folder not there yet")    << "ROOT/libs/none"             << true;
    // clang-format on
}

void FolderRemovalTest::guard()
{
    QFETCH(QString, path);
    QFETCH(bool, allowed);
    path.replace("ROOT", m_root->path());
    QString why;
    QCOMPARE(mayRemoveFolder(path, {m_config, m_data}, &why), allowed);
    // The reason is set exactly when the folder is refused.
    QCOMPARE(why.isEmpty(), allowed);
}

void FolderRemovalTest::removalFollowsNoLink()
{
    const QString outside = m_root->filePath("outside");
    writeFile(outside + "/kept.txt");
    writeFile(m_root->filePath("kept-file.txt"));
    const QString library = m_root->filePath("libs/docs");
    writeFile(library + "/sub/file.txt");
    writeFile(library + "/ro/file.txt");
    // Links to a folder, to a file and to home inside the library must go as links, with their
    // targets left in place.
    QVERIFY(QFile::link(outside, library + "/sub/to-folder"));
    QVERIFY(QFile::link(m_root->filePath("kept-file.txt"), library + "/to-file"));
    QVERIFY(QFile::link(QDir::homePath(), library + "/to-home"));
    // A read-only folder inside goes too.
    QVERIFY(QFile::setPermissions(library + "/ro", QFile::ReadOwner | QFile::ExeOwner));

    // Returns 0 when the whole tree, the links included, is gone.
    QCOMPARE(removeFolderTree(library, {m_config, m_data}), 0);
    QVERIFY(!QFileInfo::exists(library));
    // Checked apart from exists(), which follows links and so would be false for a dangling link
    // left behind.
    QVERIFY(!QFileInfo(library).isSymLink());
    QVERIFY(QFileInfo::exists(outside + "/kept.txt"));
    QVERIFY(QFileInfo::exists(m_root->filePath("kept-file.txt")));
    QVERIFY(QFileInfo(QDir::homePath()).isDir());
    // Gone already: nothing to do.
    QCOMPARE(removeFolderTree(library, {}), 0);
}

void FolderRemovalTest::refusedFolderStays()
{
    writeFile(m_root->filePath("libs/docs/a.txt"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not removing folder .*through a link"));
    // A path that is itself a link is refused with -1, and neither the link nor what it points at
    // is removed.
    QCOMPARE(removeFolderTree(m_root->filePath("to-libs"), {}), -1);
    QVERIFY(QFileInfo(m_root->filePath("to-libs")).isSymLink());
    QVERIFY(QFileInfo::exists(m_root->filePath("libs/docs/a.txt")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not removing folder .*configuration"));
    // The parent of a protected folder is refused with a warning naming the configuration, and the
    // protected folder stays.
    QCOMPARE(removeFolderTree(m_root->filePath("conf"), {m_config}), -1);
    QVERIFY(QFileInfo(m_config).isDir());
}

QTEST_GUILESS_MAIN(FolderRemovalTest)
#include "test_folder_removal.moc"
