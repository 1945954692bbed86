// The share dialog against the test server: the shares listed, a change and
// a removal made in the table, a user found with the completer and shared
// with, a group shared with, the inputs it refuses and why, refused
// requests put back, edits while a request is out (the permission editor
// sends only what the table accepted), and a failed load.
#include "avatar-service.h"
#include "private-share-dialog.h"
#include "share-fakes.h"
#include "shared-items-model.h"
#include "shared-items-view.h"
#include "test-server.h"
#include "tool-tip-probe.h"
#include "user-name-completer.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

namespace {

// Names the one directory, "d x", that initTestCase puts in the repo's tree; every seeded share
// uses it as its path, so the dialog on it lists them.
const char kFolder[] = "/d x";

// The rows of the dialog's table as "name permission".
QStringList rows(PrivateShareDialog &dialog)
{
    // Reads the texts through the view's own model, so the list is what the table shows: column 0
    // holds the name and column 1 the permission text, as in "Bob Berg Read Only". It assumes the
    // dialog has a table.
    auto *view = dialog.findChild<SharedItemsTableView *>();
    QStringList list;
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        list << view->model()->index(row, 0).data().toString() + " "
                        + view->model()->index(row, 1).data().toString();
    }
    return list;
}

// Opens the permission editor of `row` as a click on the selected row
// would, with its drop-down closed again as a choice closes it.
QComboBox *openPermissionEditor(SharedItemsTableView *view, int row)
{
    // Column 1 is the permission column, the only editable one.
    const QModelIndex index = view->model()->index(row, 1);
    view->setCurrentIndex(index);
    view->edit(index);
    auto *editor = qobject_cast<QComboBox *>(view->indexWidget(index));
    if (editor) {
        // Lets pending events run, so that a drop-down the editor opens as it appears is up before
        // hidePopup closes it again.
        QTest::qWait(0);
        editor->hidePopup();
        // Focus starts in the editor, so that a later setFocus elsewhere counts as focus leaving
        // it, which closes the editor.
        editor->setFocus();
    }
    // Null when no combo-box editor opened on that cell.
    return editor;
}

QPushButton *button(PrivateShareDialog &dialog, const char *name)
{
    return dialog.findChild<QPushButton *>(name);
}

// The label where the dialog reports an answered request, such as "Updated successfully" or
// "Removed successfully".
QString statusText(PrivateShareDialog &dialog)
{
    return dialog.findChild<QLabel *>("mStatusText")->text();
}

} // namespace

// One test server serves every test: initTestCase starts it and adds users, a repo and groups
// once; init empties the folder's shares and cleanup drops faults and the request log, so that no
// test sees another's state.
class PrivateShareDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listsChangesAndRemovesUserShares();
    void sharesWithUserFoundByCompleter();
    void sharesWithGroupAndSaysWhyNot();
    void refusedRequestsPutRowsBack();
    void editsWaitForTheRequestOut();
    void editorSendsOnlyAcceptedChoices();
    void namesShowAsWritten();
    void failedLoadCloses_data();
    void failedLoadCloses();
    void titleAndAccessibility_data();
    void titleAndAccessibility();

private:
    // A dialog on the test folder, shown, once its load has ended.
    std::unique_ptr<PrivateShareDialog> openDialog(bool toGroup);
    // The folder's shares on the server: "user bob@example.test r", ...
    QStringList serverShares();
    // Replaces all of the folder's shares on the server with `shares` through the server's PUT
    // control route.
    void seedShares(const QJsonArray &shares);

    tvtest::TestServer m_server;
    // The real factory, so the dialogs of these tests talk to the test server; the tests that emit
    // answers themselves use FakeShareRequests instead.
    ShareRequestFactory m_requests;
    AvatarService m_avatars{nullptr};
    Account m_account;
    QString m_repoId;
    // Stays 0 unless the server answers the group creation with an id; initTestCase checks that it
    // did.
    int m_teamId = 0;
};

void PrivateShareDialogTest::initTestCase()
{
    QVERIFY(m_server.start());
    // Ann owns the account the dialogs use, so her API token signs every request.
    const QString token = m_server.addUser("ann@example.test")["api_token"].toString();
    // Bob and Carl have display names, which the table and the completer show in place of their
    // e-mails; Ann has none.
    m_server.addUser("bob@example.test", {{"name", "Bob Berg"}});
    m_server.addUser("carl@example.test", {{"name", "Carl"}});
    m_account = Account(m_server.url("/"), "ann@example.test", token);
    // Owned by Ann, with the single directory that kFolder names.
    m_repoId = m_server.addRepo({{"owner", "ann@example.test"},
                                 {"name", "Demo"},
                                 {"tree", QJsonObject{{"dirs", QJsonArray{"d x"}}}}})["repo_id"]
                       .toString();
    QVERIFY(!m_repoId.isEmpty());
    // Bob is a member of "team"; its id serves to seed group shares and to read them back in
    // serverShares.
    m_teamId = m_server.control("POST", "/_test/groups",
                                QJsonObject{{"name", "team"},
                                            {"creator", "ann@example.test"},
                                            {"members", QJsonArray{"bob@example.test"}}})
                       .toObject()["id"]
                       .toInt();
    // A second group, so that the group drop-down offers two entries and a choice among them is
    // tested.
    m_server.control("POST", "/_test/groups",
                     QJsonObject{{"name", "crew"}, {"creator", "ann@example.test"}});
    QVERIFY(m_teamId != 0);
}

void PrivateShareDialogTest::init()
{
    // An empty array, so that every test starts on a folder shared with no one.
    seedShares({});
}

void PrivateShareDialogTest::cleanup()
{
    // Faults stay in place until cleared here, so a fault added by one test never reaches the
    // next.
    m_server.clearFaults();
    m_server.clearLog();
}

void PrivateShareDialogTest::seedShares(const QJsonArray &shares)
{
    m_server.control("PUT", "/_test/repos/" + m_repoId + "/shares",
                     QJsonObject{{"shares", shares}});
}

QStringList PrivateShareDialogTest::serverShares()
{
    QStringList list;
    // Each record has share_type, to and permission; to is an e-mail for users and a number for
    // groups.
    const QJsonArray shares
            = m_server.control("GET", "/_test/repos/" + m_repoId + "/shares").toArray();
    for (const QJsonValue &value : shares) {
        const QJsonObject share = value.toObject();
        // toVariant().toString() turns a group's numeric id into digits, so group 5 with rw gives
        // "group 5 rw".
        list << QStringLiteral("%1 %2 %3")
                        .arg(share["share_type"].toString(), share["to"].toVariant().toString(),
                             share["permission"].toString());
    }
    // Sorting makes the comparison independent of the server's order; "group …" sorts before "user
    // …".
    list.sort();
    return list;
}

std::unique_ptr<PrivateShareDialog> PrivateShareDialogTest::openDialog(bool toGroup)
{
    auto dialog = std::make_unique<PrivateShareDialog>(
            SharedFolder{m_account, m_repoId, "Demo", kFolder}, toGroup, &m_requests, &m_avatars);
    dialog->show();
    // Loaded: "Close" is enabled with the other inputs.
    auto *close = button(*dialog, "mCancelBtn");
    // Polls every 10 ms for up to 1500 rounds, about 15 seconds, and stops early when the dialog
    // hides itself, as a failed load makes it do; a dialog that never loaded is still returned,
    // and the checks that follow then fail.
    for (int i = 0; i < 1500 && !close->isEnabled() && dialog->isVisible(); ++i)
        QTest::qWait(10);
    return dialog;
}

void PrivateShareDialogTest::listsChangesAndRemovesUserShares()
{
    // Carl's share gives no permission, and the table shows it as Read Write, so the server
    // defaults to rw; the group share is not listed, as a user-mode dialog shows users only.
    seedShares({QJsonObject{{"email", "bob@example.test"}, {"permission", "r"}, {"path", kFolder}},
                QJsonObject{{"email", "carl@example.test"}, {"path", kFolder}},
                QJsonObject{{"group_id", m_teamId}, {"path", kFolder}}});
    auto dialog = openDialog(false);
    QCOMPARE(rows(*dialog), QStringList({"Bob Berg Read Only", "Carl Read Write"}));
    auto *view = dialog->findChild<SharedItemsTableView *>();
    // Loading selects the first row.
    QCOMPARE(view->currentIndex().row(), 0);

    // The keyboard way: F2 on the permission opens the drop-down; a choice
    // is sent at once.
    view->setFocus();
    // The permission cell is current, so F2 edits the permission and not the name.
    view->setCurrentIndex(view->model()->index(0, 1));
    // Only the requests that this edit makes are counted below.
    m_server.clearLog();
    QTest::keyClick(view, Qt::Key_F2);
    auto *editor = view->findChild<QComboBox *>();
    QVERIFY(editor);
    // Index 0 is Read Write; the row changes at once, before the server has answered, and the
    // dialog counts a request in progress until then.
    editor->setCurrentIndex(0);
    QCOMPARE(rows(*dialog), QStringList({"Bob Berg Read Write", "Carl Read Write"}));
    QVERIFY(dialog->requestInProgress());
    QTRY_COMPARE(statusText(*dialog), QString("Updated successfully"));
    QVERIFY(!dialog->requestInProgress());
    // The answer leaves the selection on the edited row.
    QCOMPARE(view->currentIndex().row(), 0);
    // The server logs every request whose path matches this pattern; exactly one POST carries the
    // new permission rw.
    const QJsonArray sent = m_server.requests("/dir/shared_items/$");
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0]["method"].toString(), QString("POST"));
    QCOMPARE(sent[0]["form"]["permission"].toString(), QString("rw"));

    // Removal of the second row.
    auto *model = view->sharedItemsModel();
    // Setting kRemoveShare on the permission column removes the share, just as choosing it in the
    // editor does.
    QVERIFY(model->setData(model->index(1, 1), SharedItemsTableModel::kRemoveShare));
    QCOMPARE(rows(*dialog), QStringList({"Bob Berg Read Write"}));
    QTRY_COMPARE(statusText(*dialog), QString("Removed successfully"));
    // Carl's share is gone from the server, while Bob's changed share and the team's share remain.
    QCOMPARE(serverShares(), QStringList({"group " + QString::number(m_teamId) + " rw",
                                          "user bob@example.test rw"}));
}

void PrivateShareDialogTest::sharesWithUserFoundByCompleter()
{
    auto dialog = openDialog(false);
    auto *input = dialog->findChild<QLineEdit *>("mUsernameInputBar");
    auto *share = button(*dialog, "mOkBtn");
    auto *completer = dialog->findChild<LumivarUserNameCompleter *>();
    QVERIFY(input && completer);
    input->setFocus();
    m_server.clearLog();

    // With no user chosen yet, "Share" stays disabled while typing.
    QTest::keyClicks(input, "bo");
    QVERIFY(!share->isEnabled());
    QTRY_VERIFY(completer->popup()->isVisible());
    // One search, for the text at the pause.
    const QJsonArray searches = m_server.requests("/api2/search-user/$");
    // The two keystrokes give a single search, made with the text present when typing paused.
    QCOMPARE(searches.size(), 1);
    QCOMPARE(searches[0]["query"].toString(), QString("q=bo"));
    // Column 1 of a suggestion shows the name followed by the e-mail in angle brackets.
    QCOMPARE(completer->popup()->topLevelItem(0)->text(1), QString("Bob Berg <bob@example.test>"));

    // Return takes the top suggestion; the input then holds the name only, and "Share" is enabled.
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    QCOMPARE(input->text(), QString("Bob Berg"));
    QVERIFY(share->isEnabled());
    // Index 1 is Read Only.
    dialog->findChild<QComboBox *>("mPermission")->setCurrentIndex(1);
    QTest::mouseClick(share, Qt::LeftButton);
    // The row is added before the server has answered.
    QCOMPARE(rows(*dialog), QStringList({"Bob Berg Read Only"}));
    QTRY_VERIFY(!dialog->requestInProgress());
    QCOMPARE(serverShares(), QStringList({"user bob@example.test r"}));

    // The same user and permission again: refused with the reason, nothing
    // sent.
    BoxRecorder boxes;
    m_server.clearLog();
    QTest::mouseClick(share, Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList({"Already shared to user Bob Berg"}));
    QCOMPARE(m_server.requests("/dir/shared_items/$").size(), 0);

    // Typing after the choice takes "Share" away at once and the choice
    // itself after the pause.
    QTest::keyClicks(input, "x");
    QVERIFY(!share->isEnabled());
    QTRY_VERIFY(!completer->selectedUser().isValid());
    // Enabled by hand, so that the click reaches the dialog's own check for a missing user choice.
    share->setEnabled(true);
    QTest::mouseClick(share, Qt::LeftButton);
    QCOMPARE(boxes.texts.last(), QString("Please enter the username"));
}

void PrivateShareDialogTest::sharesWithGroupAndSaysWhyNot()
{
    auto dialog = openDialog(true);
    auto *groups = dialog->findChild<QComboBox *>("mGroupInputBar");
    auto *share = button(*dialog, "mOkBtn");
    auto *permission = dialog->findChild<QComboBox *>("mPermission");
    // The two groups from initTestCase, with none chosen at first.
    QCOMPARE(groups->count(), 2);
    QCOMPARE(groups->currentText(), QString());

    BoxRecorder boxes;
    // An empty group text is refused first, then a name that matches no group.
    QTest::mouseClick(share, Qt::LeftButton);
    groups->setEditText("nobody");
    QTest::mouseClick(share, Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList({"Please enter the group name", "No such group \"nobody\""}));

    // The spaces around the name still let it match "team".
    groups->setEditText(" team ");
    QVERIFY(share->isEnabled());
    QTest::mouseClick(share, Qt::LeftButton);
    // The permission drop-down starts on Read Write.
    QCOMPARE(rows(*dialog), QStringList({"team Read Write"}));
    QTRY_VERIFY(!dialog->requestInProgress());
    QCOMPARE(serverShares(), QStringList({"group " + QString::number(m_teamId) + " rw"}));

    // The group again, with either permission: refused, and told why.
    m_server.clearLog();
    // The same group with the same permission gives the first message; with Read Only chosen, the
    // second, which points to the list.
    QTest::mouseClick(share, Qt::LeftButton);
    permission->setCurrentIndex(1);
    QTest::mouseClick(share, Qt::LeftButton);
    // mid(2) skips the two messages from the first part of this test.
    QCOMPARE(boxes.texts.mid(2),
             QStringList({"Already shared to group team",
                          "Already shared to group team with the other permission: change its "
                          "permission in the list"}));
    QCOMPARE(m_server.requests("/dir/shared_items/$").size(), 0);
    QCOMPARE(rows(*dialog), QStringList({"team Read Write"}));
}

void PrivateShareDialogTest::refusedRequestsPutRowsBack()
{
    seedShares(
            {QJsonObject{{"email", "bob@example.test"}, {"permission", "r"}, {"path", kFolder}}});
    auto dialog = openDialog(false);
    auto *model = dialog->findChild<SharedItemsTableView *>()->sharedItemsModel();

    // A failed change: the box first, showing the change, then the row is
    // put back.
    m_server.addFault({{"path", "/dir/shared_items/$"}, {"method", "POST"}, {"status", 500}});
    QStringList rowsDuringBox;
    {
        // The callback runs while the box is up and so captures the rows at that moment.
        BoxRecorder boxes([&] { rowsDuringBox = rows(*dialog); });
        QVERIFY(model->setData(model->index(0, 1), 0));
        QTRY_COMPARE(boxes.texts, QStringList({"Share Operation Failed: Server Error"}));
    }
    // The box shows while the row still has the change; Read Only comes back only after the box
    // closes.
    QCOMPARE(rowsDuringBox, QStringList({"Bob Berg Read Write"}));
    QCOMPARE(rows(*dialog), QStringList({"Bob Berg Read Only"}));
    QVERIFY(!dialog->requestInProgress());

    // A failed removal brings the row back.
    m_server.addFault({{"path", "/dir/shared_items/$"}, {"method", "DELETE"}, {"status", 403}});
    {
        BoxRecorder boxes;
        QVERIFY(model->setData(model->index(0, 1), SharedItemsTableModel::kRemoveShare));
        // The row goes at once, before the answer.
        QCOMPARE(rows(*dialog), QStringList());
        QTRY_COMPARE(boxes.texts, QStringList({"Share Operation Failed: Permission denied"}));
    }
    QCOMPARE(rows(*dialog), QStringList({"Bob Berg Read Only"}));

    // Adding a user who has a share with the other permission passes the
    // check; this server refuses a second share, and the rows are put back
    // before the box.
    auto *input = dialog->findChild<QLineEdit *>("mUsernameInputBar");
    auto *completer = dialog->findChild<LumivarUserNameCompleter *>();
    QTest::keyClicks(input, "bob");
    QTRY_VERIFY(completer->popup()->isVisible());
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    {
        BoxRecorder boxes([&] { rowsDuringBox = rows(*dialog); });
        QTest::mouseClick(button(*dialog, "mOkBtn"), Qt::LeftButton);
        // Bob already has a row, so the add changes that row's permission in place instead of
        // adding a second row.
        QCOMPARE(rows(*dialog), QStringList({"Bob Berg Read Write"}));
        QTRY_COMPARE(boxes.texts, QStringList({"Share Operation Failed: Server Error"}));
    }
    // Here the order is the other way round: the row was already back to Read Only while the box
    // was up.
    QCOMPARE(rowsDuringBox, QStringList({"Bob Berg Read Only"}));
    QCOMPARE(serverShares(), QStringList({"user bob@example.test r"}));
}

void PrivateShareDialogTest::editsWaitForTheRequestOut()
{
    seedShares({QJsonObject{{"email", "bob@example.test"}, {"path", kFolder}},
                QJsonObject{{"email", "carl@example.test"}, {"path", kFolder}}});
    auto dialog = openDialog(false);
    auto *model = dialog->findChild<SharedItemsTableView *>()->sharedItemsModel();
    // Delays the POST answer, keeping the first change's request out while the second edit is
    // tried.
    m_server.addFault({{"path", "/dir/shared_items/$"}, {"method", "POST"}, {"delay", 1.0}});

    // 1 is Read Only; the request is now out.
    QVERIFY(model->setData(model->index(0, 1), 1));
    BoxRecorder boxes;
    // setData refuses while a request is out, and the dialog shows the busy box instead.
    QVERIFY(!model->setData(model->index(1, 1), SharedItemsTableModel::kRemoveShare));
    QTRY_COMPARE(boxes.texts, QStringList({"The previous operation is still in progres"}));
    QCOMPARE(rows(*dialog), QStringList({"Bob Berg Read Only", "Carl Read Write"}));

    QTRY_COMPARE(statusText(*dialog), QString("Updated successfully"));
    // The delayed change lands, and Carl's share, whose removal was refused, is still on the
    // server.
    QCOMPARE(serverShares(), QStringList({"user bob@example.test r", "user carl@example.test rw"}));
}

void PrivateShareDialogTest::editorSendsOnlyAcceptedChoices()
{
    FakeShareRequests requests;
    // Set up before the dialog, so that it records any box the dialog shows from its first moment.
    BoxRecorder boxes;
    PrivateShareDialog dialog(SharedFolder{m_account, m_repoId, "Demo", kFolder}, false, &requests,
                              &m_avatars);
    dialog.show();
    dialog.activateWindow();
    // Focus moves, which the later steps use to close editors, happen only in an active window.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // sharedItemRequests[0] is the load request the dialog made when it was built; the first list
    // of the answer holds groups and the second users.
    emit requests.sharedItemRequests[0]->success({},
                                                 {userShare("bob@example.test", "Bob", ReadOnly),
                                                  userShare("carl@example.test", "Carl", ReadWrite),
                                                  userShare("dan@example.test", "Dan", ReadWrite)});
    auto *view = dialog.findChild<SharedItemsTableView *>();
    auto *close = button(dialog, "mCancelBtn");

    // Dan's share is removed: one request, out until answered.
    QComboBox *editor = openPermissionEditor(view, 2);
    QVERIFY(editor);
    editor->setCurrentIndex(SharedItemsTableModel::kRemoveShare);
    // The request stays out, since HeldRequest only counts sends and no answer comes until the
    // test emits one.
    QCOMPARE(requests.shareRequests.size(), 1);
    QCOMPARE(rows(dialog), QStringList({"Bob Read Only", "Carl Read Write"}));

    // Carl's removal meanwhile is refused, and the editor shows his
    // permission again.
    editor = openPermissionEditor(view, 1);
    QVERIFY(editor);
    editor->setCurrentIndex(SharedItemsTableModel::kRemoveShare);
    QTRY_COMPARE(boxes.texts, QStringList({"The previous operation is still in progres"}));
    // The refused choice is undone in the editor, which shows index 0, Read Write, again.
    QCOMPARE(editor->currentIndex(), 0);

    // Dan's removal is answered; focus then leaves Carl's editor: the
    // refused removal is not carried out.
    emit requests.shareRequests[0]->success();
    QCOMPARE(statusText(dialog), QString("Removed successfully"));
    close->setFocus();
    // Waits until the editor has closed; the extra 50 ms that follow give any commit made on
    // closing time to show up.
    QTRY_VERIFY(!view->indexWidget(view->model()->index(1, 1)));
    QTest::qWait(50);
    // Still one request, so closing Carl's editor did not carry out the refused removal.
    QCOMPARE(requests.shareRequests.size(), 1);
    QCOMPARE(rows(dialog), QStringList({"Bob Read Only", "Carl Read Write"}));
    QCOMPARE(boxes.texts.size(), 1);

    // Bob's new permission is sent once; focus leaving his editor while
    // that request is out sends nothing and says nothing.
    editor = openPermissionEditor(view, 0);
    QVERIFY(editor);
    // The enum value serves as the editor's index; in the model tests, setting 0 also gives
    // ReadWrite.
    editor->setCurrentIndex(ReadWrite);
    QCOMPARE(requests.shareRequests.size(), 2);
    QCOMPARE(requests.shareRequests[1]->permission(), ReadWrite);
    close->setFocus();
    QTRY_VERIFY(!view->indexWidget(view->model()->index(0, 1)));
    QTest::qWait(50);
    // No new request and no busy box, although request 2 is still unanswered when the editor
    // closes.
    QCOMPARE(requests.shareRequests.size(), 2);
    QCOMPARE(boxes.texts.size(), 1);
    QCOMPARE(rows(dialog), QStringList({"Bob Read Write", "Carl Read Write"}));
}

void PrivateShareDialogTest::namesShowAsWritten()
{
    // A group and its creator named like markup.
    FakeShareRequests requests;
    BoxRecorder boxes;
    PrivateShareDialog dialog(SharedFolder{m_account, m_repoId, "Demo", kFolder}, true, &requests,
                              &m_avatars);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    LumivarGroup group;
    group.id = 7;
    group.name = "<b>team</b>";
    group.owner = "<i>ann</i> &amp; co";
    // In group mode the dialog asks for the shares only after the groups have been answered, so
    // sharedItemRequests[0] exists only from here on.
    emit requests.groupRequests[0]->success({group});
    emit requests.sharedItemRequests[0]->success(
            {groupShare(7, group.name, ReadWrite, group.owner)}, {});
    auto *view = dialog.findChild<SharedItemsTableView *>();
    // The tool tip shows the owner's text as written, entity included, not decoded.
    QCOMPARE(tvtest::toolTipAt(view, view->visualRect(view->model()->index(0, 0)).center()),
             "Created by " + group.owner);

    dialog.findChild<QComboBox *>("mGroupInputBar")->setEditText(group.name);
    QTest::mouseClick(button(dialog, "mOkBtn"), Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList{"Already shared to group <b>team</b>"});
    // The box is plain text, so the markup in the group name shows as characters instead of being
    // rendered.
    QCOMPARE(boxes.formats, QList<Qt::TextFormat>{Qt::PlainText});
}

void PrivateShareDialogTest::failedLoadCloses_data()
{
    QTest::addColumn<bool>("toGroup");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    // Each kind fails on the load it makes first: the shares in user mode and the groups in group
    // mode.
    QTest::newRow("shares") << false << "/dir/shared_items/$"
                            << "Failed to get share information of the folder";
    QTest::newRow("groups") << true << "^/api2/groups/$"
                            << "Failed to get your groups and contacts information";
}

void PrivateShareDialogTest::failedLoadCloses()
{
    QFETCH(bool, toGroup);
    QFETCH(QString, path);
    QFETCH(QString, message);
    m_server.addFault({{"path", path}, {"method", "GET"}, {"status", 500}});
    BoxRecorder boxes;
    PrivateShareDialog dialog(SharedFolder{m_account, m_repoId, "Demo", kFolder}, toGroup,
                              &m_requests, &m_avatars);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    // After its error box, the dialog finishes on its own, exactly once, as Rejected.
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toInt(), int(QDialog::Rejected));
    QCOMPARE(boxes.texts, QStringList({message}));
}

void PrivateShareDialogTest::titleAndAccessibility_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("toGroup");
    QTest::addColumn<QString>("title");
    // "/" names the whole library, so the title uses the repo name; other paths give their last
    // component, with any trailing slash ignored.
    QTest::newRow("whole library") << "/" << false << "Share Demo";
    QTest::newRow("folder") << "/a/b c" << true << "Share b c";
    QTest::newRow("trailing slash") << "/a/b/" << false << "Share b";
}

void PrivateShareDialogTest::titleAndAccessibility()
{
    QFETCH(QString, path);
    QFETCH(bool, toGroup);
    QFETCH(QString, title);
    FakeShareRequests requests;
    PrivateShareDialog dialog(SharedFolder{m_account, m_repoId, "Demo", path}, toGroup, &requests,
                              &m_avatars);
    // The title is set at construction, before any load is answered.
    QCOMPARE(dialog.windowTitle(), title);
    // Loading: nothing to press yet, and only the request the kind needs.
    QVERIFY(!button(dialog, "mOkBtn")->isEnabled());
    QVERIFY(!button(dialog, "mCancelBtn")->isEnabled());
    // Group mode asks for groups first and for the shares only after that answer.
    QCOMPARE(requests.groupRequests.size(), toGroup ? 1 : 0);
    QCOMPARE(requests.sharedItemRequests.size(), toGroup ? 0 : 1);
    if (toGroup)
        emit requests.groupRequests[0]->success({});
    QCOMPARE(requests.sharedItemRequests.size(), 1);
    // The shares request goes to the repo's shared_items route, whatever the folder path.
    QCOMPARE(requests.sharedItemRequests[0]->url().path(),
             "/api2/repos/" + m_repoId + "/dir/shared_items/");
    emit requests.sharedItemRequests[0]->success({}, {});
    // Ready: everything enabled, even "Share" until the next edit.
    QVERIFY(button(dialog, "mOkBtn")->isEnabled());

    // Every control has a name a screen reader can say.
    const QList<QWidget *> controls = {button(dialog, "mOkBtn"),
                                       button(dialog, "mCancelBtn"),
                                       dialog.findChild<QComboBox *>("mPermission"),
                                       dialog.findChild<QLineEdit *>("mUsernameInputBar"),
                                       dialog.findChild<QComboBox *>("mGroupInputBar"),
                                       dialog.findChild<SharedItemsTableView *>()};
    for (QWidget *control : controls)
        QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
}

QTEST_MAIN(PrivateShareDialogTest)
#include "test_private_share_dialog.moc"
