// The share table's model: what each cell says, how an edit of the
// permission column turns into a request signal and a changed row, the copy
// that restoreItems puts back, and edits refused while a request is out.
#include "share-fakes.h"
#include "shared-items-model.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The rows as "name permission" texts.
QStringList modelRows(const SharedItemsTableModel &model)
{
    // The same "name permission" form as the dialog test's rows, read from the model directly.
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row) {
        list << model.index(row, 0).data().toString() + " " + model.index(row, 1).data().toString();
    }
    return list;
}

} // namespace

class SharedItemsModelTest : public QObject
{
    Q_OBJECT

private slots:
    void cells_data();
    void cells();
    void header();
    void permissionEdits();
    void removeAndRestore();
    void groupEdits();
    void refusedWhileBusy();
    void addOrUpdate();
    void lookups();
    void resize();
};

void SharedItemsModelTest::cells_data()
{
    QTest::addColumn<bool>("groupMode");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");

    // The user row: "Bob" <bob@x> with contact bobby@y, read-only; the
    // group row: "team" by ann@x, read-write.
    // clang-format off
    QTest::newRow("user name")        << false << 0 << int(Qt::DisplayRole) << QVariant("Bob");
    QTest::newRow("user permission")  << false << 1 << int(Qt::DisplayRole) << QVariant("Read Only");
    // Read Only edits as 1 and Read Write as 0, the indexes of the editor's entries.
    QTest::newRow("user edit value")  << false << 1 << int(Qt::EditRole)    << QVariant(1);
    QTest::newRow("no edit of name")  << false << 0 << int(Qt::EditRole)    << QVariant();
    // A user's tool tip is the contact e-mail when one is given.
    QTest::newRow("contact e-mail")   << false << 0 << int(Qt::ToolTipRole) << QVariant("bobby@y");
    QTest::newRow("edit tip")         << false << 1 << int(Qt::ToolTipRole) << QVariant("Click to edit");
    // Before any onResize, the name column hints 300 and the permission column 150, both 40 high.
    QTest::newRow("name size")        << false << 0 << int(Qt::SizeHintRole) << QVariant(QSize(300, 40));
    QTest::newRow("permission size")  << false << 1 << int(Qt::SizeHintRole) << QVariant(QSize(150, 40));
    QTest::newRow("no font")          << false << 0 << int(Qt::FontRole)    << QVariant();
    QTest::newRow("group name")       << true  << 0 << int(Qt::DisplayRole) << QVariant("team");
    QTest::newRow("group permission") << true  << 1 << int(Qt::DisplayRole) << QVariant("Read Write");
    QTest::newRow("group edit value") << true  << 1 << int(Qt::EditRole)    << QVariant(0);
    QTest::newRow("group creator")    << true  << 0 << int(Qt::ToolTipRole) << QVariant("Created by ann@x");
    // clang-format on
}

void SharedItemsModelTest::cells()
{
    QFETCH(bool, groupMode);
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(QVariant, expected);

    // One setShareItems call passes both lists; the mode decides which list becomes the rows, so
    // each mode has one row.
    SharedItemsTableModel model(groupMode);
    model.setShareItems({groupShare(4, "team", ReadWrite, "ann@x")},
                        {userShare("bob@x", "Bob", ReadOnly, "bobby@y")});
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.index(0, column).data(role), expected);
    // An invalid index has no data in any role.
    QCOMPARE(model.data(QModelIndex(), role), QVariant());

    // A group whose creator is not known has no tool tip.
    model.setShareItems({groupShare(5, "other", ReadWrite)}, {userShare("c@x", "C", ReadWrite)});
    if (groupMode)
        QCOMPARE(model.index(0, 0).data(Qt::ToolTipRole), QVariant());
    else
        QCOMPARE(model.index(0, 0).data(Qt::ToolTipRole), QVariant("c@x"));
}

void SharedItemsModelTest::header()
{
    SharedItemsTableModel users(false);
    SharedItemsTableModel groups(true);
    QCOMPARE(users.headerData(0, Qt::Horizontal).toString(), QString("User"));
    QCOMPARE(groups.headerData(0, Qt::Horizontal).toString(), QString("Group"));
    QCOMPARE(groups.headerData(1, Qt::Horizontal).toString(), QString("Permission"));
    QCOMPARE(groups.headerData(0, Qt::Vertical), QVariant());
    QCOMPARE(groups.headerData(1, Qt::Horizontal, Qt::ToolTipRole), QVariant());
    // An invalid index is only enabled; in a row, only the permission column is editable.
    QCOMPARE(users.flags(QModelIndex()), Qt::ItemIsEnabled);
    users.setShareItems({}, {userShare("a@x", "A", ReadWrite)});
    QVERIFY(users.flags(users.index(0, 1)) & Qt::ItemIsEditable);
    QVERIFY(!(users.flags(users.index(0, 0)) & Qt::ItemIsEditable));
}

void SharedItemsModelTest::permissionEdits()
{
    SharedItemsTableModel model(false);
    model.setShareItems({}, {userShare("a@x", "A", ReadWrite), userShare("b@x", "B", ReadOnly)});
    // qOverload picks the user form of updateShareItem; group mode uses the int form.
    QSignalSpy updates(&model, qOverload<const LumivarUser &, SharePermission>(
                                       &SharedItemsTableModel::updateShareItem));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The signal comes while the row still shows the old permission, so
    // that a request made from it can be undone from the copy.
    QStringList rowsAtSignal;
    // Connected after the spies, and run at emission, so it captures the rows as they are when the
    // signal fires.
    connect(&model,
            qOverload<const LumivarUser &, SharePermission>(
                    &SharedItemsTableModel::updateShareItem),
            this, [&] { rowsAtSignal = modelRows(model); });

    // 0 sets row B, which is Read Only, to ReadWrite; the signal carries the user and the new
    // permission.
    QVERIFY(model.setData(model.index(1, 1), 0));
    QCOMPARE(updates.size(), 1);
    QCOMPARE(updates[0][0].value<LumivarUser>().email, QString("b@x"));
    QCOMPARE(updates[0][1].value<SharePermission>(), ReadWrite);
    QCOMPARE(rowsAtSignal, QStringList({"A Read Write", "B Read Only"}));
    QCOMPARE(modelRows(model), QStringList({"A Read Write", "B Read Write"}));
    // The change gives one dataChanged.
    QCOMPARE(changed.size(), 1);

    // The permission a row already has: nothing is sent, nothing changes.
    QVERIFY(model.setData(model.index(0, 1), 0));
    QCOMPARE(updates.size(), 1);
    QCOMPARE(changed.size(), 1);

    // The separator of the editor, another role, an invalid index: refused.
    QVERIFY(!model.setData(model.index(0, 1), 2));
    QVERIFY(!model.setData(model.index(0, 1), 1, Qt::DisplayRole));
    QVERIFY(!model.setData(QModelIndex(), 1));
    QCOMPARE(updates.size(), 1);
    QCOMPARE(modelRows(model), QStringList({"A Read Write", "B Read Write"}));
}

void SharedItemsModelTest::removeAndRestore()
{
    SharedItemsTableModel model(false);
    model.setShareItems({}, {userShare("a@x", "A", ReadWrite), userShare("b@x", "B", ReadOnly)});
    QSignalSpy removals(&model, qOverload<const LumivarUser &, SharePermission>(
                                        &SharedItemsTableModel::removeShareItem));

    // A removal carries the permission the row had.
    QVERIFY(model.setData(model.index(1, 1), SharedItemsTableModel::kRemoveShare));
    QCOMPARE(removals.size(), 1);
    QCOMPARE(removals[0][0].value<LumivarUser>().email, QString("b@x"));
    QCOMPARE(removals[0][1].value<SharePermission>(), ReadOnly);
    QCOMPARE(modelRows(model), QStringList({"A Read Write"}));

    // The server refused: the row comes back where it was.
    model.restoreItems();
    QCOMPARE(modelRows(model), QStringList({"A Read Write", "B Read Only"}));

    // A permission change is undone the same way.
    QVERIFY(model.setData(model.index(0, 1), 1));
    QCOMPARE(modelRows(model), QStringList({"A Read Only", "B Read Only"}));
    model.restoreItems();
    QCOMPARE(modelRows(model), QStringList({"A Read Write", "B Read Only"}));
}

void SharedItemsModelTest::groupEdits()
{
    SharedItemsTableModel model(true);
    model.setShareItems({groupShare(3, "team", ReadOnly), groupShare(9, "all", ReadWrite)},
                        {userShare("a@x", "A", ReadWrite)});
    QSignalSpy updates(&model,
                       qOverload<int, SharePermission>(&SharedItemsTableModel::updateShareItem));
    QSignalSpy removals(&model,
                        qOverload<int, SharePermission>(&SharedItemsTableModel::removeShareItem));
    QSignalSpy userUpdates(&model, qOverload<const LumivarUser &, SharePermission>(
                                           &SharedItemsTableModel::updateShareItem));

    // Row 0, team with id 3, goes from ReadOnly to ReadWrite; row 1, all with id 9, is removed;
    // group signals carry the group id.
    QVERIFY(model.setData(model.index(0, 1), 0));
    QVERIFY(model.setData(model.index(1, 1), SharedItemsTableModel::kRemoveShare));
    QCOMPARE(updates.size(), 1);
    QCOMPARE(updates[0][0].toInt(), 3);
    QCOMPARE(removals.size(), 1);
    QCOMPARE(removals[0][0].toInt(), 9);
    QCOMPARE(removals[0][1].value<SharePermission>(), ReadWrite);
    // The user forms stay silent in group mode.
    QCOMPARE(userUpdates.size(), 0);
    QCOMPARE(modelRows(model), QStringList({"team Read Write"}));
}

void SharedItemsModelTest::refusedWhileBusy()
{
    SharedItemsTableModel model(false);
    bool inProgress = true;
    // The check is asked at each edit; while it returns true, edits are refused and busy is
    // emitted.
    model.setRequestInProgressCheck([&] { return inProgress; });
    model.setShareItems({}, {userShare("a@x", "A", ReadWrite)});
    QSignalSpy busy(&model, &SharedItemsTableModel::busy);
    QSignalSpy removals(&model, qOverload<const LumivarUser &, SharePermission>(
                                        &SharedItemsTableModel::removeShareItem));

    QVERIFY(!model.setData(model.index(0, 1), SharedItemsTableModel::kRemoveShare));
    QVERIFY(!model.setData(model.index(0, 1), 1));
    QCOMPARE(busy.size(), 2);
    QCOMPARE(removals.size(), 0);
    QCOMPARE(modelRows(model), QStringList({"A Read Write"}));

    inProgress = false;
    // Once the check returns false, the same edit passes, and busy is not emitted again.
    QVERIFY(model.setData(model.index(0, 1), 1));
    QCOMPARE(busy.size(), 2);
}

void SharedItemsModelTest::addOrUpdate()
{
    SharedItemsTableModel model(false);
    model.setShareItems({}, {userShare("a@x", "A", ReadWrite)});
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // The same e-mail is the same user, whatever name the record has.
    model.addOrUpdateUserItem(userShare("a@x", "Another name", ReadOnly));
    QCOMPARE(modelRows(model), QStringList({"A Read Only"}));
    // A new e-mail is appended at the end.
    model.addOrUpdateUserItem(userShare("aa@x", "AA", ReadWrite));
    QCOMPARE(modelRows(model), QStringList({"A Read Only", "AA Read Write"}));
    // Each add or update resets the model instead of emitting dataChanged.
    QCOMPARE(resets.size(), 2);

    // A failed add takes the added row away again.
    model.restoreItems();
    QCOMPARE(modelRows(model), QStringList({"A Read Only"}));

    SharedItemsTableModel groups(true);
    groups.addOrUpdateGroupItem(groupShare(2, "two", ReadOnly));
    // Groups match by id; the row keeps its name, "two", and takes ReadWrite.
    groups.addOrUpdateGroupItem(groupShare(2, "", ReadWrite));
    QCOMPARE(modelRows(groups), QStringList({"two Read Write"}));
}

void SharedItemsModelTest::lookups()
{
    SharedItemsTableModel model(false);
    LumivarUser a;
    a.email = "a@x";
    // An empty table: row 0 of nothing is no index at all.
    QVERIFY(!model.indexOfUser(a).isValid());
    QVERIFY(!model.hasUserItem(a));
    QCOMPARE(model.userItem(a).user.email, QString());

    model.setShareItems({}, {userShare("aa@x", "AA", ReadWrite), userShare("a@x", "A", ReadOnly)});
    QVERIFY(model.hasUserItem(a));
    QCOMPARE(model.indexOfUser(a), model.index(1, 0));
    QCOMPARE(model.userItem(a).permission, ReadOnly);
    LumivarUser nobody;
    nobody.email = "nobody@x";
    // With rows present, an unknown user gets index(0, 0), not an invalid index, so hasUserItem is
    // the test for membership.
    QCOMPARE(model.indexOfUser(nobody), model.index(0, 0));

    SharedItemsTableModel groups(true);
    groups.setShareItems({groupShare(1, "one", ReadWrite), groupShare(7, "seven", ReadOnly)}, {});
    QVERIFY(groups.hasGroupItem(7));
    QVERIFY(!groups.hasGroupItem(8));
    QCOMPARE(groups.indexOfGroup(7), groups.index(1, 0));
    // The same holds for groups; an unknown id gives a default record, whose id is 0.
    QCOMPARE(groups.indexOfGroup(8), groups.index(0, 0));
    QCOMPARE(groups.groupItem(7).group.name, QString("seven"));
    QCOMPARE(groups.groupItem(8).group.id, 0);
}

void SharedItemsModelTest::resize()
{
    SharedItemsTableModel model(false);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The name column takes the width left after the 150 of the permission column: 500 − 150 =
    // 350. An empty table emits no dataChanged.
    model.onResize(QSize(500, 200));
    QCOMPARE(model.nameColumnWidth(), 350);
    QCOMPARE(changed.size(), 0);

    model.setShareItems({}, {userShare("a@x", "A", ReadWrite), userShare("b@x", "B", ReadWrite)});
    model.onResize(QSize(400, 200));
    // The name column becomes 400 − 150 = 250 wide; the height stays 40, not the 200 passed in.
    QCOMPARE(model.index(1, 0).data(Qt::SizeHintRole).toSize(), QSize(250, 40));
    QCOMPARE(changed.size(), 1);
    // A single dataChanged covers all rows; its bottom-right index is the last row's name cell.
    QCOMPARE(changed[0][1].toModelIndex(), model.index(1, 0));
}

QTEST_MAIN(SharedItemsModelTest)
#include "test_shared_items_model.moc"
