// Every kind of library the lists show has its picture: a sub-folder
// library, an encrypted, a read-only and a normal one, at both scales.
#include "server-repo.h"

#include <QTest>

class ServerRepoIconsTest : public QObject
{
    Q_OBJECT

private slots:
    void everyKindHasAPicture_data();
    void everyKindHasAPicture();
};

void ServerRepoIconsTest::everyKindHasAPicture_data()
{
    QTest::addColumn<bool>("subfolder");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("readonly");
    QTest::addColumn<QString>("path");
    // clang-format off
    QTest::newRow("normal")    << false << false << false << ":/images/main-panel/library-normal.png";
    QTest::newRow("read-only") << false << false << true  << ":/images/main-panel/library-readonly.png";
    QTest::newRow("encrypted") << false << true  << true  << ":/images/main-panel/library-encrypted.png";
    QTest::newRow("sub-folder") << true << true  << false << ":/images/main-panel/folder.png";
    // clang-format on
}

void ServerRepoIconsTest::everyKindHasAPicture()
{
    QFETCH(bool, subfolder);
    QFETCH(bool, encrypted);
    QFETCH(bool, readonly);
    QFETCH(QString, path);
    ServerRepo repo;
    repo.id = QStringLiteral("0a6c3f58-1d1b-4a55-9b1e-5a7c2e9d0f11");
    if (subfolder) {
        repo.parentRepoId = QStringLiteral("5e1f2a3b-0000-4000-8000-000000000001");
        repo.parentPath = QStringLiteral("/Photos");
    }
    repo.encrypted = encrypted;
    repo.readonly = readonly;
    QCOMPARE(repo.iconPath(), path);
    QVERIFY(!repo.getIcon().isNull());
    const QPixmap picture = repo.getPixmap(24);
    QCOMPARE(picture.width(), 24);
    // Drawn, not blank.
    QVERIFY(picture.toImage().pixelColor(12, 12).alpha() > 0);
    // The picture for screens of double density.
    QCOMPARE(QPixmap(QString(path).replace(".png", "@2x.png")).width(), 48);
}

QTEST_MAIN(ServerRepoIconsTest)
#include "test_server_repo_icons.moc"
