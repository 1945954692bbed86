// The activity views without a server: the spinner and the load-more row,
// joining pages, the list's rows, tool tips and avatar repaints, and the
// details list's rows, menu and opening rules.
#include "event-details-model.h"
#include "event-details-view.h"
#include "event-page-merge.h"
#include "events-list-model.h"
#include "events-list-view.h"
#include "load-more-button.h"
#include "loading-view.h"
#include "tool-tip-probe.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMovie>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

LumvEvent activity(const QString &name, qint64 time, const QString &commit = "c",
                   const QString &author = "a@x.test")
{
    LumvEvent e;
    e.author = author;
    e.nick = author.section('@', 0, 0);
    e.repoId = "r1";
    e.repoName = "Docs";
    e.commitId = commit;
    e.opType = "create";
    e.desc = name;
    e.opDesc = "Created file";
    e.timestamp = time;
    return e;
}

// Joins each activity's desc with commas, in order, so an empty vector gives "" and a page result
// compares directly with a string such as "c,d".
QString names(const std::vector<LumvEvent> &events)
{
    QStringList out;
    for (const LumvEvent &e : events)
        out.append(e.desc);
    return out.join(',');
}

} // namespace

class ActivitiesWidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void spinnerRunsOnlyWhileShown();
    void loadMoreTurnsIntoASpinnerOnce();
    void pagesJoin_data();
    void pagesJoin();
    void listRowsAndPlaceholder();
    void avatarUpdatesRepaintOnlyThatAuthor();
    void toolTipsShowTextAsWritten();
    void detailsRowsByKind();
    void detailsOpenOnlyWhatExists();
};

// The spinner's movie must run only while the spinner is actually visible. It stays stopped before
// its parent page is shown, and it stops again when either the spinner or its parent is hidden.
void ActivitiesWidgetsTest::spinnerRunsOnlyWhileShown()
{
    QWidget page;
    auto *loading = new LoadingView(&page);
    QVERIFY(loading->movie()->isValid());
    // Twelve frames of the animation decode.
    QCOMPARE(loading->movie()->frameCount(), 12);
    QCOMPARE(loading->movie()->state(), QMovie::NotRunning);

    page.show();
    QCOMPARE(loading->movie()->state(), QMovie::Running);
    QVERIFY(!loading->movie()->currentImage().isNull());
    loading->hide();
    QCOMPARE(loading->movie()->state(), QMovie::NotRunning);
    loading->show();
    QCOMPARE(loading->movie()->state(), QMovie::Running);
    // Hiding the parent, not the spinner itself, must also stop the movie, since the spinner is
    // then no longer visible.
    page.hide();
    QCOMPARE(loading->movie()->state(), QMovie::NotRunning);
}

void ActivitiesWidgetsTest::loadMoreTurnsIntoASpinnerOnce()
{
    auto *row = new LoadMoreButton;
    // A QPointer becomes null when its object is destroyed, which is how the end of this test
    // checks that deleting the row also deleted its child spinner.
    QPointer<LoadingView> spinner = row->loadingView();
    // The spinner belongs to the row from the start, shown or not.
    QCOMPARE(spinner->parent(), row);
    row->show();
    QVERIFY(row->button()->isVisible());
    QVERIFY(!spinner->isVisible());
    QVERIFY(!row->button()->accessibleName().isEmpty());

    QSignalSpy clicked(row, &LoadMoreButton::clicked);
    // A real click has to hide the button, show the spinner and start its movie, emitting clicked
    // exactly once.
    QTest::mouseClick(row->button(), Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QVERIFY(!row->button()->isVisible());
    QVERIFY(spinner->isVisible());
    QCOMPARE(spinner->movie()->state(), QMovie::Running);
    // Calling the slot again after the swap must be ignored, so the clicked count stays at 1.
    row->onBtnClicked();
    QCOMPARE(clicked.count(), 1);

    delete row;
    QVERIFY(spinner.isNull());

    // A row never clicked takes its spinner along too.
    auto *unused = new LoadMoreButton;
    spinner = unused->loadingView();
    delete unused;
    QVERIFY(spinner.isNull());
}

// The kept and page columns are newest-first "name:time" lists, and added holds the names
// mergeEventPage must return, in page order. Going by the rows, page entries newer than the last
// kept time are dropped. Entries at that same time are dropped only when an equal entry is already
// kept, as in "c:5" in the "some kept" row. Older entries are all added, and with nothing kept the
// whole page is taken.
void ActivitiesWidgetsTest::pagesJoin_data()
{
    QTest::addColumn<QString>("kept"); // name:time,...
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("added");

    // clang-format off
    QTest::newRow("nothing kept")          << ""             << "a:9,b:8"           << "a,b";
    QTest::newRow("older page")            << "a:9,b:8"      << "c:7,d:6"           << "c,d";
    QTest::newRow("slid down by one")      << "a:9,b:8"      << "b:8,c:7"           << "c";
    QTest::newRow("same time, not kept")   << "a:9,b:5"      << "c:5,d:5,e:4"       << "c,d,e";
    QTest::newRow("same time, some kept")  << "a:9,b:5,c:5"  << "c:5,d:5"           << "d";
    QTest::newRow("newer than shown")      << "a:9,b:8"      << "n:10,c:7"          << "c";
    QTest::newRow("all seen")              << "a:9,b:8"      << "a:9,b:8"           << "";
    QTest::newRow("empty page")            << "a:9"          << ""                  << "";
    // clang-format on
}

void ActivitiesWidgetsTest::pagesJoin()
{
    QFETCH(QString, kept);
    QFETCH(QString, page);
    QFETCH(QString, added);
    // Splits on commas while skipping empty parts, so "" yields no activities. Each item's text
    // before ':' is the name and the rest is the time, for example "b:8" becomes activity("b", 8).
    auto parse = [](const QString &text) {
        std::vector<LumvEvent> out;
        for (const QString &item : text.split(',', Qt::SkipEmptyParts))
            out.push_back(activity(item.section(':', 0, 0), item.section(':', 1).toLongLong()));
        return out;
    };
    std::vector<LumvEvent> list = parse(kept);
    const std::vector<LumvEvent> incoming = parse(page);
    QCOMPARE(names(mergeEventPage(&list, incoming)), added);
    // The kept list has to grow by exactly the number of returned entries. For example, "slid down
    // by one" starts with 2 kept entries and ends with 3.
    QCOMPARE(int(list.size()), int(parse(kept).size() + parse(added).size()));
}

// Called with false and true, addEvents returns an invalid index and puts a load-more row after
// the two activities. That gives 3 rows, with the load-more row at 2, and eventAt returns null for
// it.
void ActivitiesWidgetsTest::listRowsAndPlaceholder()
{
    EventsListModel model;
    QCOMPARE(model.addEvents({activity("a", 9), activity("b", 8)}, false, true), QModelIndex());
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.loadMoreIndex().row(), 2);
    QVERIFY(!model.eventAt(model.loadMoreIndex()));
    QCOMPARE(model.eventAt(model.index(1, 0))->desc, QString("b"));
    // The rows are painted, not texts: what a screen reader reads of them.
    QCOMPARE(model.index(1, 0).data(Qt::AccessibleTextRole).toString(),
             QString("Created file b, Docs, a"));

    // After the load-more row is removed, a page added with true as the second argument lands
    // after the kept rows. It returns the first new row, which is row 2, and with false as the
    // third argument no load-more row comes back.
    model.removeRow(model.loadMoreIndex().row());
    QVERIFY(!model.loadMoreIndex().isValid());
    const QModelIndex first = model.addEvents({activity("c", 7)}, true, false);
    QCOMPARE(first.row(), 2);
    QCOMPARE(model.rowCount(), 3);
    QVERIFY(!model.loadMoreIndex().isValid());

    // A page that adds nothing while loading more points nowhere; a fresh
    // first page replaces every row.
    QCOMPARE(model.addEvents({}, true, false), QModelIndex());
    // With false as the second argument the rows are replaced, so the earlier three rows become
    // the single "z" row.
    model.addEvents({activity("z", 1)}, false, false);
    QCOMPARE(model.rowCount(), 1);
}

// Ann's activities sit at rows 0 and 2 and Bob's at row 1. An update for Ann must emit one
// dataChanged per matching row in row order, and an unknown author must emit none. The null image
// shows that only the author is matched.
void ActivitiesWidgetsTest::avatarUpdatesRepaintOnlyThatAuthor()
{
    EventsListModel model;
    model.addEvents({activity("a", 9, "c", "ann@x.test"), activity("b", 8, "c", "bob@x.test"),
                     activity("c", 7, "c", "ann@x.test")},
                    false, true);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.onAvatarUpdated("ann@x.test", QImage());
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
    QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 2);
    changed.clear();
    model.onAvatarUpdated("nobody@x.test", QImage());
    QCOMPARE(changed.count(), 0);
}

void ActivitiesWidgetsTest::toolTipsShowTextAsWritten()
{
    LumvEvent renamed = activity("new name.txt", 100);
    // The description holds tag-like text, a double space and a line feed. The tool tip must
    // return these characters unchanged, not rendered or collapsed.
    renamed.opDesc = "Renamed file \"<i>old</i>  name.txt\"\nto \"new name.txt\"";
    EventsListModel model;
    model.addEvents({renamed}, false, true);
    EventsListView view(nullptr);
    view.setModel(&model);
    view.resize(300, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // As written, its line feed and both spaces kept.
    QCOMPARE(tvtest::toolTipAt(&view, view.visualRect(model.index(0, 0)).center()), renamed.opDesc);
    // The load-more row and the space below the rows show none.
    QCOMPARE(tvtest::toolTipAt(&view, view.visualRect(model.loadMoreIndex()).center()), QString());
    // Point (10, 380) lies near the bottom of the 400-pixel-high view, below both rows, where no
    // tool tip may appear.
    QCOMPARE(tvtest::toolTipAt(&view, QPoint(10, 380)), QString());

    // A changed file's path in the details list likewise.
    CommitDetails details;
    // The path mixes tags and a double space so that it is checked the same way as the activity's
    // description.
    details.addedFiles = {"d/<b>plan</b>  2026.txt"};
    EventDetailsListModel files(renamed);
    files.setCommitDetails(details);
    EventDetailsListView list(renamed);
    list.setModel(&files);
    list.resize(300, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QCOMPARE(tvtest::toolTipAt(&list, list.visualRect(files.index(0, 0)).center()),
             details.addedFiles.front());
    QCOMPARE(tvtest::toolTipAt(&list, QPoint(10, 180)), QString());
}

// Rows are expected grouped by kind: added, deleted and modified files, then added and deleted
// folders, then renames. Each kind's color comes from eventDetailsColor, and the added kinds share
// one color, as do the deleted kinds.
void ActivitiesWidgetsTest::detailsRowsByKind()
{
    CommitDetails details;
    details.addedFiles = {"new.txt"};
    details.deletedFiles = {"gone.txt"};
    details.modifiedFiles = {"d/edit.txt"};
    details.addedDirs = {"newdir"};
    details.deletedDirs = {"olddir"};
    details.renamedFiles = {{"old.txt", "d/renamed.txt"}};
    EventDetailsListModel model(activity("x", 1));
    model.setCommitDetails(details);

    struct Row
    {
        QString path;
        int kind;
        QString color;
    };
    const QList<Row> rows{
            {"new.txt", FileAdded, "#6cc644"},       {"gone.txt", FileDeleted, "#bd2c00"},
            {"d/edit.txt", FileModified, "#d0b44c"}, {"newdir", DirAdded, "#6cc644"},
            {"olddir", DirDeleted, "#bd2c00"},       {"d/renamed.txt", FileRenamed, "#677a85"}};
    QCOMPARE(model.rowCount(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        EventDetailsFileItem *item = model.fileItemAt(model.index(i, 0));
        QCOMPARE(item->path(), rows[i].path);
        QCOMPARE(item->kind(), rows[i].kind);
        QCOMPARE(eventDetailsColor(item->kind()).name(), rows[i].color);
    }
    // A new name: its tool tip is the new path only.
    EventDetailsFileItem *renamed = model.fileItemAt(model.index(5, 0));
    QCOMPARE(renamed->oldPath(), QString("old.txt"));
    QCOMPARE(renamed->data(Qt::ToolTipRole).toString(), QString("d/renamed.txt"));

    // An empty commit: an empty list.
    model.setCommitDetails(CommitDetails());
    QCOMPARE(model.rowCount(), 0);
}

// Rows are top.txt (added), d/gone.txt (deleted file) and olddir (deleted folder). Double-clicking
// emits openFileRequested with the repo id and path, and only for the file that still exists.
void ActivitiesWidgetsTest::detailsOpenOnlyWhatExists()
{
    CommitDetails details;
    details.addedFiles = {"top.txt"};
    details.deletedFiles = {"d/gone.txt"};
    details.deletedDirs = {"olddir"};
    EventDetailsListModel model(activity("x", 1));
    model.setCommitDetails(details);
    EventDetailsListView view(activity("x", 1));
    view.setModel(&model);
    view.resize(300, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy files(&view, &EventDetailsListView::openFileRequested);
    QSignalSpy folders(&view, &EventDetailsListView::openFolderRequested);

    view.onItemDoubleClicked(model.index(0, 0));
    QCOMPARE(files.count(), 1);
    QCOMPARE(files.at(0), (QVariantList{"r1", "top.txt"}));
    view.onItemDoubleClicked(model.index(1, 0));
    view.onItemDoubleClicked(model.index(2, 0));
    QCOMPARE(files.count(), 1);

    // Whether the menu came up.
    auto menuAt = [&](int row) {
        const QPoint pos = row < 0 ? QPoint(5, 290) : view.visualRect(model.index(row, 0)).center();
        QContextMenuEvent menu(QContextMenuEvent::Mouse, pos, view.viewport()->mapToGlobal(pos));
        QApplication::sendEvent(view.viewport(), &menu);
        const bool shown = view.contextMenu()->isVisible();
        view.contextMenu()->hide();
        return shown;
    };
    // A deleted file: no "Open", but its folder opens.
    QVERIFY(menuAt(1));
    QVERIFY(!view.openAction()->isEnabled());
    QVERIFY(view.openParentAction()->isEnabled());
    view.openParentAction()->trigger();
    QCOMPARE(folders.count(), 1);
    // The parent of "d/gone.txt" is "d", sent with the activity's repo id "r1".
    QCOMPARE(folders.at(0), (QVariantList{"r1", "d"}));
    // A file at the top: its folder is the library's top.
    QVERIFY(menuAt(0));
    QVERIFY(view.openAction()->isEnabled());
    view.openAction()->trigger();
    QCOMPARE(files.count(), 2);
    view.openParentAction()->trigger();
    // A path with no slash gets "." as its folder.
    QCOMPARE(folders.at(1), (QVariantList{"r1", "."}));
    // Below the last row: no menu, the last row stays the context.
    QVERIFY(!menuAt(-1));
    QCOMPARE(view.contextItem()->path(), QString("top.txt"));
}

QTEST_MAIN(ActivitiesWidgetsTest)
#include "test_activities_widgets.moc"
