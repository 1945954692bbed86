// A file dropped on a row of the library tree whose library is not synced
// here, end to end against the test server: the builder's wiring
// (connectRepoDrops) uploads it into the library's top folder; on a library
// shared read-only the top folder's permission is asked and the drop
// refused with its box, nothing sent; an encrypted library's refusal (400)
// asks for its password and uploads again; any other failure is shown.
#include "main-window-fakes.h"
#include "modal-runner.h"
#include "repo-drop-uploads.h"
#include "repo-tree-fakes.h"
#include "repo-tree-model.h"
#include "repo-tree-view.h"
#include "repos-tab.h"
#include "set-repo-password-dialog.h"
#include "test-files.h"
#include "test-server.h"

#include "data-manager.h"
#include "file-cache.h"
#include "transfer-manager.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

const QString kAnn = QStringLiteral("ann@example.test");

// A whole drag of `file` onto the row: enter, a move onto it, the drop.
void dropOn(RepoTreeView *view, const QModelIndex &row, const QString &file)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    const QPoint pos = view->visualRect(row).center();
    QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    QDragMoveEvent move(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QDropEvent drop(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
}

} // namespace

class RepoDropE2eTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void fileDroppedOnALibraryNotSyncedHereReachesTheServer();
    void readOnlyLibraryRefusesTheDrop();
    void encryptedLibraryAsksForItsPassword();
    void failedUploadIsShown();

private:
    // The server's files of a library (path -> content).
    QHash<QString, QByteArray> serverFiles(const QString &repoId,
                                           const QString &password = QString());
    // The tab showing the two libraries, wired as the builder wires it.
    std::unique_ptr<ReposTab> makeTab();
    // Writes `data` to a local file `name` and drops it on the library's
    // row; false when either could not be done.
    bool drop(const QString &repoId, const QString &name, const QByteArray &data);

    tvtest::TestServer m_server;
    MainWindowEnvironment m_env;
    FakeRowSources m_rows;
    FileCache m_cache;
    TransferManager m_transfers;
    std::unique_ptr<DataManager> m_data;
    std::unique_ptr<ReposTab> m_tab;
    ServerRepo m_own;
    ServerRepo m_readOnly;
    ServerRepo m_vault;
    QTemporaryDir m_local;
    QStringList m_boxes;
};

void RepoDropE2eTest::initTestCase()
{
    qRegisterMetaType<ApiError>();
    QVERIFY(m_server.start());
    m_server.addUser("bob@example.test");
    const QString token = m_server.addUser(kAnn)["api_token"].toString();
    m_env.install();
    QVERIFY(m_env.open());
    m_env.store->saveAccount(Account(m_server.url("/"), kAnn, token));
    QVERIFY(m_env.store->currentAccount().isValid());

    const QJsonObject tree{{"files", QJsonObject{{"old.txt", "b2xk"}}}};
    m_own = serverRepo(m_server.addRepo({{"owner", kAnn}, {"tree", tree}})["repo_id"].toString(),
                       "Mine");
    m_own.owner = kAnn;
    m_readOnly = serverRepo(
            m_server.addRepo({{"owner", "bob@example.test"}, {"tree", tree}})["repo_id"].toString(),
            "Bob's", "srepo");
    int status = 0;
    m_server.control("POST", "/_test/repos/" + m_readOnly.id + "/shares",
                     QJsonObject{{"email", kAnn}, {"permission", "r"}}, &status);
    QCOMPARE(status, 200);
    m_readOnly.owner = "bob@example.test";
    m_readOnly.permission = "r";
    m_readOnly.readonly = true;

    const QString vaultId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QCOMPARE(m_server.addRepo({{"owner", kAnn},
                               {"repo_id", vaultId},
                               {"password", "pw-vault-1"},
                               {"enc_version", 2},
                               {"tree", tree}})["repo_id"]
                     .toString(),
             vaultId);
    m_vault = serverRepo(vaultId, "Vault");
    m_vault.owner = kAnn;
    m_vault.encrypted = true;
}

void RepoDropE2eTest::cleanupTestCase()
{
    m_env.close();
    m_env.uninstall();
}

void RepoDropE2eTest::init()
{
    m_data = std::make_unique<DataManager>(&m_transfers, &m_cache);
    m_data->start(m_env.store.get());
    m_boxes.clear();
    setModalRunner([this](QDialog *dialog) {
        if (auto *box = qobject_cast<QMessageBox *>(dialog))
            m_boxes.append(box->text());
        dialog->reject();
        return int(QDialog::Rejected);
    });
    m_tab = makeTab();
    QVERIFY(m_tab);
}

void RepoDropE2eTest::cleanup()
{
    setModalRunner(nullptr);
    m_tab.reset();
    m_data.reset();
    m_server.clearLog();
}

QHash<QString, QByteArray> RepoDropE2eTest::serverFiles(const QString &repoId,
                                                        const QString &password)
{
    QHash<QString, QByteArray> files;
    QString path = "/_test/repos/" + repoId + "/tree";
    if (!password.isEmpty())
        path += "?password=" + QUrl::toPercentEncoding(password);
    const QJsonObject listed = m_server.control("GET", path).toObject()["files"].toObject();
    for (auto it = listed.begin(); it != listed.end(); ++it)
        files.insert(it.key(), QByteArray::fromBase64(it.value().toString().toLatin1()));
    return files;
}

std::unique_ptr<ReposTab> RepoDropE2eTest::makeTab()
{
    MainWindowCollaborators c = m_env.collaborators();
    c.repoRows = &m_rows;
    auto tab = std::make_unique<ReposTab>(c);
    connectRepoDrops(tab->treeView(), m_data.get(), tab.get());
    emit m_env.repos.refreshSuccess({m_own, m_readOnly, m_vault});
    tab->resize(300, 600);
    tab->show();
    if (!QTest::qWaitForWindowExposed(tab.get()))
        return nullptr;
    return tab;
}

bool RepoDropE2eTest::drop(const QString &repoId, const QString &name, const QByteArray &data)
{
    const QString file = m_local.filePath(name);
    if (!m_tab || !tvtest::writeFile(file, data))
        return false;
    RepoTreeModel *model = m_tab->model();
    QModelIndex row;
    model->forEachRepoItem([&](RepoItem *item) {
        if (!row.isValid() && item->repo().id == repoId
            && item->parent() == model->recentlyUpdatedCategory())
            row = model->viewIndex(item->index());
    });
    if (!row.isValid())
        return false;
    dropOn(m_tab->treeView(), row, file);
    return true;
}

void RepoDropE2eTest::fileDroppedOnALibraryNotSyncedHereReachesTheServer()
{
    QVERIFY(drop(m_own.id, "report.txt", "dropped from the desktop"));
    QTRY_VERIFY_WITH_TIMEOUT(serverFiles(m_own.id).contains("report.txt"), 20000);
    const QHash<QString, QByteArray> files = serverFiles(m_own.id);
    QCOMPARE(files.value("report.txt"), QByteArray("dropped from the desktop"));
    QCOMPARE(files.value("old.txt"), QByteArray("old"));
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join('\n')));

    // The same name again is a new file: the server gives it a free name
    // and the first one stays.
    QVERIFY(drop(m_own.id, "report.txt", "second version"));
    QTRY_COMPARE_WITH_TIMEOUT(serverFiles(m_own.id).size(), 3, 20000);
    const QHash<QString, QByteArray> after = serverFiles(m_own.id);
    QCOMPARE(after.value("report.txt"), QByteArray("dropped from the desktop"));
    QCOMPARE(after.keys(QByteArray("second version")).size(), 1);
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join('\n')));
}

void RepoDropE2eTest::readOnlyLibraryRefusesTheDrop()
{
    QVERIFY(drop(m_readOnly.id, "note.txt", "not for Bob"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_boxes.isEmpty(), 20000);
    QCOMPARE(m_boxes, QStringList{"You do not have permission to upload to this folder"});
    // The top folder was listed; nothing was uploaded.
    QVERIFY(!m_server.requests("^/api2/repos/" + m_readOnly.id + "/dir/$").isEmpty());
    QVERIFY(m_server.requests("upload").isEmpty());
    QVERIFY(!serverFiles(m_readOnly.id).contains("note.txt"));
}

void RepoDropE2eTest::encryptedLibraryAsksForItsPassword()
{
    // The server refuses an upload into the locked library (400): the
    // password is asked. Cancelled: nothing more, no box.
    QStringList asked;
    QString password;
    setModalRunner([&](QDialog *dialog) {
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            m_boxes.append(box->text());
            dialog->reject();
            return int(QDialog::Rejected);
        }
        asked.append(dialog->metaObject()->className());
        if (password.isEmpty()) {
            dialog->reject();
            return int(QDialog::Rejected);
        }
        dialog->findChild<QLineEdit *>("mPassword")->setText(password);
        dialog->findChild<QPushButton *>("mOkBtn")->click();
        if (!QTest::qWaitFor([dialog] { return dialog->result() == QDialog::Accepted; }, 15000))
            dialog->reject();
        return dialog->result();
    });
    QVERIFY(drop(m_vault.id, "secret.txt", "for the vault"));
    QTRY_COMPARE_WITH_TIMEOUT(asked, QStringList{"SetRepoPasswordDialog"}, 20000);
    QTest::qWait(300);
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join('\n')));
    QVERIFY(!serverFiles(m_vault.id, "pw-vault-1").contains("secret.txt"));

    // Given: the same file goes up again, by a task of its own.
    password = "pw-vault-1";
    QVERIFY(drop(m_vault.id, "secret.txt", "for the vault"));
    QTRY_VERIFY_WITH_TIMEOUT(serverFiles(m_vault.id, password).contains("secret.txt"), 20000);
    QCOMPARE(asked.size(), 2);
    QCOMPARE(serverFiles(m_vault.id, password).value("secret.txt"), QByteArray("for the vault"));
    QCOMPARE(m_server.requests("^/api2/repos/" + m_vault.id + "/upload-link/$").size(), 3);
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join('\n')));
}

void RepoDropE2eTest::failedUploadIsShown()
{
    // A 400 of a library that is not encrypted, and any other refusal, is
    // the warning with the task's error; no password is asked.
    m_server.addFault({{"path", "upload-link"}, {"status", 400}, {"count", 1}});
    QVERIFY(drop(m_own.id, "refused.txt", "no"));
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.size(), 1, 20000);
    QVERIFY2(m_boxes[0].startsWith("Failed to upload file: "), qPrintable(m_boxes[0]));
    QVERIFY(!serverFiles(m_own.id).contains("refused.txt"));
    m_server.clearFaults();
}

QTEST_MAIN(RepoDropE2eTest)
#include "test_repo_drop_e2e.moc"
