// The file table of the browser window on its own: the model's rows, roles
// and live state (cached copies, downloads), its sort order, rows painted
// into an image, and the context menu's items for each kind of entry.
#include "file-download-task.h"
#include "file-table-model.h"
#include "file-table-sort-proxy.h"
#include "file-table-view-delegate.h"
#include "file-table-view.h"
#include "transfer-manager.h"

#include "account-fakes.h"
#include "application-context.h"
#include "file-cache-path.h"
#include "file-table-fakes.h"
#include "test-server.h"
#include "text-helpers.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

using tvtest::entry;
using tvtest::proAccount;

namespace {

// Repository id shared by the fake host, every download task and the cache path; lookups such as
// getDownloadTask and cancelDownload match tasks on this id together with the file path.
const QString kRepoId = QStringLiteral("0f9a3c5e-1b2d-4c6e-8a7f-9b0c1d2e3f40");

// Reads the column-0 display text of each row in row order, so the same helper gives the source
// model's order or, when passed the proxy, the sorted order.
QStringList tableShownNames(const QAbstractItemModel *model)
{
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names.append(model->index(row, 0).data().toString());
    return names;
}

// Compares only RGB, ignoring alpha, as a sum of per-channel differences. For example, a pixel
// 0x20,0x8A,0x80 against teal 0x1F,0x8A,0x84 gives 1+0+4 = 5, within the default 40; a tolerance
// of 0 demands an exact RGB match.
bool near(QRgb pixel, const QColor &colour, int tolerance = 40)
{
    return qAbs(qRed(pixel) - colour.red()) + qAbs(qGreen(pixel) - colour.green())
                   + qAbs(qBlue(pixel) - colour.blue())
           <= tolerance;
}

// Gives the pixel as a "#rrggbb" string so a failed QVERIFY2 prints the colour actually found.
QString describe(QRgb pixel)
{
    return QColor(pixel).name();
}

// A cell painted alone into an image of its own size.
QImage paintCell(const QModelIndex &index, int width, bool selected = false)
{
    // The image starts magenta, so any pixel the delegate leaves unpainted fails the checks that
    // expect a badge, icon, bar or exact white.
    QImage image(width, 40, QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, width, 40);
    option.state = selected ? QStyle::State_Selected : QStyle::State_None;
    QPainter painter(&image);
    // A temporary delegate paints the index straight from the model; no view is involved, so the
    // result depends only on the model's roles and the option built above.
    FileTableViewDelegate().paint(&painter, option, index);
    return image;
}

// The visible items of a menu, top to bottom: the action's name, "-" when
// it is disabled.
QString menuItems(const QMenu *menu)
{
    // Hidden actions and separators are skipped, so only enabled (plain name) and disabled (name
    // plus "-") items appear.
    QStringList items;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        // Drops the last six characters, the length of "Action", from every object name:
        // "copyAction" becomes "copy".
        QString name = action->objectName().chopped(int(qstrlen("Action")));
        // Lock and unlock are one action whose text changes, and so are "save as" and "save as
        // to"; the text picks the name written in the expected strings.
        if (name == "lock" && action->text() == "Un&lock")
            name = "unlock";
        if (name == "saveAs" && action->text() == "&Save As To...")
            name = "saveAsTo";
        items.append(name + (action->isEnabled() ? "" : "-"));
    }
    // Items are joined by single spaces, e.g. "saveAs share move- copy".
    return items.join(' ');
}

// Fixture holding the fakes and the real transfer manager the model reads from. Members are built
// in declaration order and destroyed in reverse, so the view goes first and the model goes before
// the host, transfers and cache it points to.
struct Table
{
    tvtest::FakeTableHost host;
    tvtest::FakeCacheStatus cache;
    TransferManager transfers;
    FileTableModel model;
    std::unique_ptr<FileTableView> view;

    // The repo owner is set to the account's own user name, so by default the account owns the
    // repo; the "folder, not owner" menu row overrides it.
    explicit Table(const Account &account = proAccount())
    {
        host.account = account;
        host.repo.id = kRepoId;
        host.repo.name = "Reports";
        host.repo.owner = account.username;
        // The model gets its host, transfers and cache through these pointers; the fourth source
        // is left null.
        model.setSources({&host, &transfers, &cache, nullptr});
    }
    // Cancels every download still queued or running so none outlives the transfer manager at the
    // end of a test.
    ~Table() { transfers.cancelAllDownloadTasks(); }

    // The view is built only on demand; its 640x400 size gives rows real visual rectangles for
    // pointOf, and leaves empty space below a single row for menuOnEmptySpace.
    FileTableView *makeView()
    {
        view = std::make_unique<FileTableView>(&host);
        view->setModel(&model);
        view->resize(640, 400);
        return view.get();
    }
    // Looks the name up through the model the view shows, so the row matches the view's order; a
    // name not shown yields -1.
    int shownRow(const QString &name) const
    {
        return int(tableShownNames(view->model()).indexOf(name));
    }
    // The centre of the row's first cell, used as the point at which a context menu is prepared.
    QPoint pointOf(const QString &name) const
    {
        return view->visualRect(view->model()->index(shownRow(name), 0)).center();
    }
    // Clears first so the selection is exactly the listed rows, each selected whole.
    void select(const QStringList &names)
    {
        view->clearSelection();
        for (const QString &name : names)
            view->selectionModel()->select(view->model()->index(shownRow(name), 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // A download of `name` in the shown folder that stays out: its server
    // refuses connections, which the task learns only on the event loop.
    FileDownloadTask *download(const QString &name, const QString &folder = "/")
    {
        // The copied account points at a closed port on the local host, so the connection is
        // refused, but only once the event loop runs; until then the task stays queued or current
        // for the synchronous checks.
        Account nowhere = host.account;
        nowhere.serverUrl = QUrl(QString("http://127.0.0.1:%1/").arg(tvtest::closedPort()));
        return transfers.addDownloadTask(nowhere, kRepoId, folder + name,
                                         QDir::temp().filePath("tv-unused-" + name), false);
    }
};

} // namespace

// Each private slot is a QtTest case; a slot ending in "_data" feeds rows to the slot of the same
// name without the suffix.
class FileTableTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void modelStaysConsistentThroughEdits();
    void sortsFoldersFirstAndNamesNaturally_data();
    void sortsFoldersFirstAndNamesNaturally();
    void cellValues();
    void cacheStatusChangesRepaintOnlyTheirRows();
    void aFileDownloadedTwiceShowsTheRunningDownload();
    void downloadProgressOfTheShownFolder();
    void paintedRows_data();
    void paintedRows();
    void menuItemsFollowTheEntries_data();
    void menuItemsFollowTheEntries();
    void menuOnEmptySpace();
    void actionsActOnTheRowTheMenuWasOpenedFor();
    void listsSurviveAModelReset();
    void shortcutsFollowTheSelection();
};

void FileTableTest::initTestCase()
{
    // Registering the list-of-pointers type lets QSignalSpy record signals carrying it and lets
    // value<> read them back in shortcutsFollowTheSelection.
    qRegisterMetaType<QList<const LumvDirent *>>();
}

// Runs every edit under QAbstractItemModelTester on the model and on a sorting proxy, so any
// signal that breaks Qt's model rules fails the test.
void FileTableTest::modelStaysConsistentThroughEdits()
{
    Table table;
    QAbstractItemModelTester modelTester(&table.model,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The proxy is sorted on column 0 ascending, which puts folders first in its order.
    FileTableSortFilterProxyModel proxy(&table.model);
    proxy.setSourceModel(&table.model);
    proxy.sort(0);
    QAbstractItemModelTester proxyTester(&proxy,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);

    // An empty listing still reports all five columns.
    table.model.setDirents({});
    QCOMPARE(table.model.rowCount(), 0);
    QCOMPARE(table.model.columnCount(), 5);
    // Two rows share the name "b.txt", told apart by size 3 and 4, to show which one name-based
    // edits touch.
    table.model.setDirents({entry(LumvDirent::FILE, "b.txt", 3), entry(LumvDirent::DIR, "docs"),
                            entry(LumvDirent::FILE, "b.txt", 4)});
    // Rows become new, b.txt(3), docs, b.txt(4), z.txt.
    table.model.insertItem(0, entry(LumvDirent::DIR, "new"));
    table.model.appendItem(entry(LumvDirent::FILE, "z.txt"));
    // Index rowCount()+1 is one past the valid end, so this insertion is ignored and the count
    // stays 5.
    table.model.insertItem(table.model.rowCount() + 1, entry(LumvDirent::FILE, "ignored"));
    QCOMPARE(table.model.rowCount(), 5);
    // Edits by name act on the first row of that name, exactly.
    table.model.renameItemNamed("b.txt", "c.txt");
    LumvDirent locked = entry(LumvDirent::FILE, "B.TXT");
    // No row is named "B.TXT" exactly, so matching is case-sensitive and this replacement, like
    // removing "missing", changes nothing.
    table.model.replaceItem("B.TXT", locked);
    table.model.removeItemNamed("missing");
    QCOMPARE(tableShownNames(&table.model),
             (QStringList{"new", "c.txt", "docs", "b.txt", "z.txt"}));
    // Row 3 is still the size-4 duplicate.
    QCOMPARE(table.model.dirents().at(3).size, 4);
    locked = entry(LumvDirent::FILE, "b.txt");
    locked.is_locked = true;
    // Now the only "b.txt" left is row 3, so the lock lands there.
    table.model.replaceItem("b.txt", locked);
    QVERIFY(table.model.direntAt(3)->is_locked);
    // Source order becomes new, docs, b.txt, z.txt; the proxy shows the two folders first, sorted
    // by name.
    table.model.removeItemNamed("c.txt");
    QCOMPARE(tableShownNames(&proxy), (QStringList{"docs", "new", "b.txt", "z.txt"}));
    // Indexes past the end (4 of 4 rows) and negative ones give null instead of a dirent.
    QVERIFY(!table.model.direntAt(4));
    QVERIFY(!table.model.direntAt(-1));
    // Refreshes with no downloads or cache statuses must still pass the testers.
    table.model.updateDownloadInfo();
    table.model.updateFileCacheStatus();
}

void FileTableTest::sortsFoldersFirstAndNamesNaturally_data()
{
    // Columns used are 0 for name, 1 for time and 2 for size; in every row both folders come
    // before all files, in either direction.
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("expected");
    // clang-format off
    QTest::newRow("name")         << 0 << false << QStringList{"A-dir", "b-dir", "File1.txt", "file2.txt", "file10.txt"};
    QTest::newRow("name, down")   << 0 << true  << QStringList{"b-dir", "A-dir", "file10.txt", "file2.txt", "File1.txt"};
    // Both folders have size 0; they keep their source order, b-dir then A-dir, in both
    // directions.
    QTest::newRow("size")         << 2 << false << QStringList{"b-dir", "A-dir", "file10.txt", "file2.txt", "File1.txt"};
    QTest::newRow("size, down")   << 2 << true  << QStringList{"b-dir", "A-dir", "File1.txt", "file2.txt", "file10.txt"};
    // The fourth entry argument orders this row: folders 20 and 10, files 3, 2 and 1.
    QTest::newRow("time, down")   << 1 << true  << QStringList{"A-dir", "b-dir", "file10.txt", "File1.txt", "file2.txt"};
    // clang-format on
}

void FileTableTest::sortsFoldersFirstAndNamesNaturally()
{
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(QStringList, expected);
    Table table;
    // Sizes by value: 5 < 50 < 500, though "500" < "60" as text.
    table.model.setDirents(
            {entry(LumvDirent::FILE, "file10.txt", 5, 3), entry(LumvDirent::DIR, "b-dir", 0, 10),
             entry(LumvDirent::FILE, "file2.txt", 50, 1),
             entry(LumvDirent::FILE, "File1.txt", 500, 2), entry(LumvDirent::DIR, "A-dir", 0, 20)});
    FileTableSortFilterProxyModel proxy(&table.model);
    proxy.setSourceModel(&table.model);
    // Sorting happens in the proxy; the source model keeps its listing order.
    proxy.sort(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    QCOMPARE(tableShownNames(&proxy), expected);
}

void FileTableTest::cellValues()
{
    Table table;
    LumvDirent both = entry(LumvDirent::FILE, "both.txt", 12);
    both.is_locked = both.locked_by_me = true;
    both.lock_owner = "ann@example.test";
    both.lock_owner_name = "Ann";
    LumvDirent other = entry(LumvDirent::FILE, "other.txt");
    other.is_locked = true;
    LumvDirent marked = entry(LumvDirent::FILE, "marked.txt");
    marked.is_locked = true;
    marked.lock_owner = "bob@example.test";
    marked.lock_owner_name = "<b>Bob</b>";
    table.model.setDirents({entry(LumvDirent::DIR, "docs", 0, 42), both, other, marked});
    // Reads one role of one cell from the source model, unsorted.
    auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
        return table.model.index(row, column).data(role);
    };
    // The time column holds the raw number, here 42, for display; the readable text comes only
    // through the accessible role.
    QCOMPARE(cell(0, 1).toULongLong(), 42ULL);
    // A folder has no size and no modifier text.
    QCOMPARE(cell(0, 2).toString(), QString());
    QCOMPARE(cell(0, 3).toString(), QString());
    QCOMPARE(cell(1, 2).toULongLong(), 12ULL);
    // The modifier column shows the lock owner's display name.
    QCOMPARE(cell(1, 3).toString(), QString("Ann"));
    // A screen reader reads the texts the delegate paints, not the numbers.
    QCOMPARE(cell(0, 1, Qt::AccessibleTextRole).toString(), readableTime(42, true));
    QCOMPARE(cell(1, 2, Qt::AccessibleTextRole).toString(), readableFileSize(12));
    // Cells with no painted text, the folder's size and the name column, give no accessible text
    // at all.
    QVERIFY(!cell(0, 2, Qt::AccessibleTextRole).isValid());
    QVERIFY(!cell(1, 0, Qt::AccessibleTextRole).isValid());
    // Lock state is 1 for locked by me, 2 for locked by someone else, 0 for unlocked.
    QCOMPARE(cell(1, 0, LockStateRole).toInt(), 1);
    QCOMPARE(cell(2, 0, LockStateRole).toInt(), 2);
    QCOMPARE(cell(0, 0, LockStateRole).toInt(), 0);
    QCOMPARE(cell(1, 0, Qt::ToolTipRole).toString(), QString("locked by Ann"));
    // A row locked with no owner name gets no tooltip.
    QVERIFY(!cell(2, 0, Qt::ToolTipRole).isValid());
    // A name that looks like markup is shown as written.
    QTextDocument shown;
    // The tooltip is read as rich text, so rendering it back to plain text shows whether the
    // markup was escaped.
    shown.setHtml(cell(3, 0, Qt::ToolTipRole).toString());
    QCOMPARE(shown.toPlainText(), QString("locked by <b>Bob</b>"));
    // A row locked by the user carries a decoration pixmap.
    QVERIFY(!cell(1, 0, Qt::DecorationRole).value<QPixmap>().isNull());
    QCOMPARE(table.model.headerData(3, Qt::Horizontal).toString(), QString("Modifier"));
    // The fifth column exists but has no header, and rows have no vertical header.
    QVERIFY(!table.model.headerData(4, Qt::Horizontal).isValid());
    QVERIFY(!table.model.headerData(0, Qt::Vertical).isValid());
    // Sync status 2 draws an opaque pixel in its icon; status 3 has no icon.
    QVERIFY(syncStatusIcon(2).pixmap(16, 16).toImage().pixelColor(3, 8).alpha() > 0);
    QVERIFY(syncStatusIcon(3).pixmap(16, 16).isNull());
}

// Saved elsewhere while its cache download runs: the row shows the running
// download, the one its "Cancel Download" cancels.
void FileTableTest::aFileDownloadedTwiceShowsTheRunningDownload()
{
    Table table;
    const LumvDirent file = entry(LumvDirent::FILE, "notes.txt", 1234);
    table.model.setDirents({file});
    // The cache download is added first, with the last argument false; the save-as copy below
    // passes true and targets another file.
    FileDownloadTask *running = table.download("notes.txt");
    Account nowhere = table.host.account;
    nowhere.serverUrl = QUrl(QString("http://127.0.0.1:%1/").arg(tvtest::closedPort()));
    FileDownloadTask *saveAs = table.transfers.addDownloadTask(
            nowhere, kRepoId, "/notes.txt", QDir::temp().filePath("tv-unused-copy.txt"), true);
    // Both downloads of the same repo path exist as separate tasks.
    QVERIFY(saveAs != running);
    QCOMPARE(table.transfers.currentTask(), running);
    // Calls the task's progress slot by name to report 45 of 100 bytes without any server.
    QMetaObject::invokeMethod(running, "onFileServerTaskProgressUpdate", Q_ARG(qint64, 45),
                              Q_ARG(qint64, 100));
    table.model.updateDownloadInfo();
    QCOMPARE(table.model.downloadProgressText(file), QString("45%"));
    // Lookup by repo and path gives the running cache download, not the later save-as.
    QCOMPARE(table.transfers.getDownloadTask(kRepoId, "/notes.txt"), running);
}

void FileTableTest::cacheStatusChangesRepaintOnlyTheirRows()
{
    Table table;
    // The fake answers only for names in `statuses`; a file it does not list has no status.
    table.cache.statuses = {{"a.txt", 0}};
    table.model.setDirents({entry(LumvDirent::FILE, "a.txt"), entry(LumvDirent::FILE, "b.txt"),
                            entry(LumvDirent::FILE, "c.txt")});
    // The status role is answered on the modifier column's index as well as the name column's.
    QCOMPARE(table.model.index(0, 3).data(FileCacheStatusRole).toInt(), 0);
    QVERIFY(!table.model.index(1, 0).data(FileCacheStatusRole).isValid());

    QSignalSpy changed(&table.model, &QAbstractItemModel::dataChanged);
    // A refresh that finds the same statuses emits nothing.
    table.model.updateFileCacheStatus();
    QCOMPARE(changed.size(), 0);
    // Only c.txt changes, so one dataChanged arrives, starting at row 2.
    table.cache.statuses = {{"a.txt", 0}, {"c.txt", 2}};
    table.model.updateFileCacheStatus();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 2);
    QCOMPARE(table.model.index(2, 0).data(FileCacheStatusRole).toInt(), 2);

    // An empty folder asks nothing and reports nothing.
    table.model.setDirents({});
    // The fake counts its queries; the unchanged count shows an empty folder makes none.
    const int calls = table.cache.calls;
    changed.clear();
    table.model.updateFileCacheStatus();
    table.model.updateDownloadInfo();
    QCOMPARE(table.cache.calls, calls);
    QCOMPARE(changed.size(), 0);
}

void FileTableTest::downloadProgressOfTheShownFolder()
{
    Table table;
    // Only downloads under the shown folder "/docs/" map to its rows.
    table.host.path = "/docs/";
    table.model.setDirents({entry(LumvDirent::FILE, "a.txt"), entry(LumvDirent::FILE, "b.txt")});
    FileDownloadTask *running = table.download("a.txt", "/docs/");
    // This second download waits behind the running one, so its row reads "pending".
    table.download("b.txt", "/docs/");
    // Another folder's file of the same name shows nothing here.
    table.download("a.txt", "/");
    QSignalSpy changed(&table.model, &QAbstractItemModel::dataChanged);
    table.model.updateDownloadInfo();
    // dirents().at(1) is b.txt, the queued one.
    QCOMPARE(table.model.downloadProgressText(table.model.dirents().at(1)), QString("pending"));
    QMetaObject::invokeMethod(running, "onFileServerTaskProgressUpdate", Q_ARG(qint64, 45),
                              Q_ARG(qint64, 100));
    table.model.updateDownloadInfo();
    // The progress text is the display value of column 4.
    QCOMPARE(table.model.index(0, 4).data().toString(), QString("45%"));
    // One report of the size column, where the bar is painted.
    QCOMPARE(changed.last().at(0).toModelIndex(), table.model.index(0, 2));
    // A single dataChanged spans both rows, from the size cell of row 0 to that of row 1.
    QCOMPARE(changed.last().at(1).toModelIndex(), table.model.index(1, 2));
    // Once the downloads ended, the next refresh drops their texts.
    QVERIFY(QTest::qWaitFor([&] { return table.transfers.currentTask() == nullptr; }, 15000));
    table.model.updateDownloadInfo();
    QCOMPARE(table.model.index(0, 4).data().toString(), QString());
}

void FileTableTest::paintedRows_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QColor>("badge");
    QTest::addColumn<QColor>("cacheIcon");
    QTest::addColumn<QColor>("barAt15");
    QTest::addColumn<QColor>("barAt85");
    // An invalid colour in a row means that feature must be absent.
    const QColor teal(0x1F, 0x8A, 0x84), red(0xD6, 0x3C, 0x3C), blue(0x2B, 0x6C, 0xD9);
    const QColor chunk("#f0f0f0"), empty("#fbfbfb"), none;
    // clang-format off
    QTest::newRow("plain")         << "plain"       << none << none  << none  << none;
    QTest::newRow("locked by me")  << "lockedByMe"  << teal << none  << none  << none;
    QTest::newRow("locked")        << "locked"      << red  << none  << none  << none;
    QTest::newRow("cached")        << "cached"      << none << teal  << none  << none;
    QTest::newRow("uploading")     << "uploading"   << none << blue  << none  << none;
    QTest::newRow("out of step")   << "outOfStep"   << none << red   << none  << none;
    QTest::newRow("pending")       << "pending"     << none << none  << empty << empty;
    // At 45% the 15% sample falls in the filled chunk and the 85% one in the empty part; while
    // pending both are empty.
    QTest::newRow("45%")           << "progress"    << none << none  << chunk << empty;
    // clang-format on
}

// The lock badge over the icon, the cached copy's state at the end of the
// name cell, and a download's bar in place of the size.
void FileTableTest::paintedRows()
{
    QFETCH(QString, state);
    QFETCH(QColor, badge);
    QFETCH(QColor, cacheIcon);
    QFETCH(QColor, barAt15);
    QFETCH(QColor, barAt85);
    Table table;
    LumvDirent file = entry(LumvDirent::FILE, "notes.txt", 1234);
    file.is_locked = state == "lockedByMe" || state == "locked";
    file.locked_by_me = state == "lockedByMe";
    // Cache status 0, 1 and 2 stand for cached, uploading and out of step in this table.
    const QHash<QString, int> statuses{{"cached", 0}, {"uploading", 1}, {"outOfStep", 2}};
    if (statuses.contains(state))
        table.cache.statuses = {{"notes.txt", statuses.value(state)}};
    table.model.setDirents({file});
    if (state == "pending" || state == "progress") {
        // other.txt is added first and becomes current, so notes.txt waits as pending.
        table.download("other.txt");
        FileDownloadTask *task = table.download("notes.txt");
        if (state == "progress") {
            // Cancelling other.txt lets notes.txt become the current task before its progress is
            // reported.
            table.transfers.cancelDownload(kRepoId, "/other.txt");
            QMetaObject::invokeMethod(task, "onFileServerTaskProgressUpdate", Q_ARG(qint64, 45),
                                      Q_ARG(qint64, 100));
        }
        table.model.updateDownloadInfo();
    }

    const QImage name = paintCell(table.model.index(0, 0), 300);
    // A pixel over the lower right of the file icon, where a lock badge is drawn.
    const QRgb badgePixel = name.pixel(29, 26);
    if (badge.isValid())
        QVERIFY2(near(badgePixel, badge), qPrintable(describe(badgePixel)));
    else
        QVERIFY2(!near(badgePixel, QColor(0x1F, 0x8A, 0x84))
                         && !near(badgePixel, QColor(0xD6, 0x3C, 0x3C)),
                 qPrintable(describe(badgePixel)));
    // x = 300-1-19+3 = 283, y = 19: inside the icon drawn at the right end of a 300-wide name
    // cell; with no status the spot must be exactly white.
    const QRgb cachePixel = name.pixel(300 - 1 - 19 + 3, 19);
    if (cacheIcon.isValid())
        QVERIFY2(near(cachePixel, cacheIcon), qPrintable(describe(cachePixel)));
    else
        QVERIFY2(near(cachePixel, Qt::white, 0), qPrintable(describe(cachePixel)));

    const QImage size = paintCell(table.model.index(0, 2), 95);
    // In a 95-wide size cell, the bar starts at y 9 and is 87 wide; samples are taken on row 17,
    // at x 0 (the grey border), 13 (87*15/100) and 73 (87*85/100).
    const int barTop = 9, barWidth = 87;
    if (barAt15.isValid()) {
        QVERIFY2(near(size.pixel(0, barTop + 8), QColor("grey")),
                 qPrintable(describe(size.pixel(0, barTop + 8))));
        QVERIFY2(near(size.pixel(barWidth * 15 / 100, barTop + 8), barAt15, 6),
                 qPrintable(describe(size.pixel(barWidth * 15 / 100, barTop + 8))));
        QVERIFY2(near(size.pixel(barWidth * 85 / 100, barTop + 8), barAt85, 6),
                 qPrintable(describe(size.pixel(barWidth * 85 / 100, barTop + 8))));
    } else {
        // Without a download nothing is drawn at the bar's left edge, which stays exactly white.
        QVERIFY2(near(size.pixel(0, barTop + 8), Qt::white, 0),
                 qPrintable(describe(size.pixel(0, barTop + 8))));
    }
}

void FileTableTest::menuItemsFollowTheEntries_data()
{
    QTest::addColumn<QList<LumvDirent>>("dirents");
    QTest::addColumn<QStringList>("clicked");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expected");

    const LumvDirent folder = entry(LumvDirent::DIR, "docs");
    const LumvDirent file = entry(LumvDirent::FILE, "a.txt");
    // Every variant starts as an unlocked file named a.txt, so rows differ only in the flags set
    // below.
    LumvDirent mine = file, theirs = file, readonly = file, readonlyMine = file;
    mine.is_locked = mine.locked_by_me = true;
    theirs.is_locked = true;
    readonly.readonly = true;
    // Taken from `mine`, so this entry is both locked by the user and read-only.
    readonlyMine = mine;
    readonlyMine.readonly = true;
    LumvDirent readonlyFolder = folder;
    readonlyFolder.readonly = true;
    const LumvDirent b = entry(LumvDirent::FILE, "b.txt");
    LumvDirent readonlyB = b;
    readonlyB.readonly = true;
    using L = QList<LumvDirent>;
    // clang-format off
    QTest::newRow("folder, owner")        << L{folder} << QStringList{"docs"} << ""
        << "saveAs- share uploadLink shareLumivar shareToUser shareToGroup move copy rename remove syncSubdirectory openCacheFolder-";
    // Not owning the repo hides the share-to-user and share-to-group items.
    QTest::newRow("folder, not owner")    << L{folder} << QStringList{"docs"} << "notOwner"
        << "saveAs- share uploadLink shareLumivar move copy rename remove syncSubdirectory openCacheFolder-";
    // An encrypted repo disables share, upload link and the user and group shares, but not
    // shareLumivar.
    QTest::newRow("folder, encrypted")    << L{folder} << QStringList{"docs"} << "encrypted"
        << "saveAs- share- uploadLink- shareLumivar shareToUser- shareToGroup- move copy rename remove syncSubdirectory openCacheFolder-";
    // Server 4.0 disables syncing a subfolder.
    QTest::newRow("folder, server 4.0")   << L{folder} << QStringList{"docs"} << "server4.0"
        << "saveAs- share uploadLink shareLumivar shareToUser shareToGroup move copy rename remove syncSubdirectory- openCacheFolder-";
    QTest::newRow("read-only folder")     << L{readonlyFolder} << QStringList{"docs"} << ""
        << "saveAs- share uploadLink shareLumivar shareToUser shareToGroup move- copy rename- remove- syncSubdirectory openCacheFolder-";
    // Read-only disables move, rename and remove; for a file the lock item is hidden.
    QTest::newRow("read-only file")       << L{readonly} << QStringList{"a.txt"} << ""
        << "saveAs share shareLumivar move- copy rename- remove- openCacheFolder-";
    QTest::newRow("file")                 << L{file} << QStringList{"a.txt"} << ""
        << "saveAs share shareLumivar move copy lock rename remove openCacheFolder-";
    QTest::newRow("file, community")      << L{file} << QStringList{"a.txt"} << "community"
        << "saveAs share shareLumivar move copy lock- rename remove openCacheFolder-";
    QTest::newRow("locked by me")         << L{mine} << QStringList{"a.txt"} << ""
        << "saveAs share shareLumivar move copy unlock rename remove openCacheFolder-";
    // A lock held by someone else acts like read-only: move, rename and remove disabled, lock
    // hidden.
    QTest::newRow("locked by another")    << L{theirs} << QStringList{"a.txt"} << ""
        << "saveAs share shareLumivar move- copy rename- remove- openCacheFolder-";
    QTest::newRow("read-only, mine")      << L{readonlyMine} << QStringList{"a.txt"} << ""
        << "saveAs share shareLumivar move- copy unlock- rename- remove- openCacheFolder-";
    // An out-of-step cached copy adds three items at the top and enables openCacheFolder.
    QTest::newRow("cached, out of step")  << L{file} << QStringList{"a.txt"} << "outOfStep"
        << "retryUpload deleteLocalVersion localVersionSaveAs saveAs share shareLumivar move copy lock rename remove openCacheFolder";
    // While downloading, save-as is hidden and cancelDownload appears.
    QTest::newRow("downloading")          << L{file} << QStringList{"a.txt"} << "downloading"
        << "share shareLumivar move copy lock rename remove cancelDownload openCacheFolder-";
    QTest::newRow("paste, same account")  << L{file} << QStringList{"a.txt"} << "paste"
        << "saveAs share shareLumivar move copy paste lock rename remove openCacheFolder-";
    // Paste is enabled only when the copied entries come from the same account and the folder is
    // writable.
    QTest::newRow("paste, other account") << L{file} << QStringList{"a.txt"} << "pasteOther"
        << "saveAs share shareLumivar move copy paste- lock rename remove openCacheFolder-";
    QTest::newRow("paste, read-only folder") << L{file} << QStringList{"a.txt"} << "paste,readonlyFolder"
        << "saveAs share shareLumivar move- copy paste- lock rename remove openCacheFolder-";
    // With several rows the menu switches to saveAsTo, move, copy and remove; a folder in the
    // selection disables saveAsTo, and a read-only file disables move and remove.
    QTest::newRow("several files")        << L{file, b} << QStringList{"a.txt", "b.txt"} << ""
        << "saveAsTo move copy remove openCacheFolder-";
    QTest::newRow("several, a folder")    << L{file, folder} << QStringList{"a.txt", "docs"} << ""
        << "saveAsTo- move copy remove openCacheFolder-";
    QTest::newRow("several, read-only")   << L{file, readonlyB} << QStringList{"a.txt", "b.txt"} << ""
        << "saveAsTo move- copy remove- openCacheFolder-";
    // clang-format on
}

// The one-row menu is for the clicked row (first of `clicked`, which are
// selected); the several-rows menu for the selection.
void FileTableTest::menuItemsFollowTheEntries()
{
    QFETCH(QList<LumvDirent>, dirents);
    QFETCH(QStringList, clicked);
    QFETCH(QString, setup);
    QFETCH(QString, expected);

    // Account changes come before the fixture, which copies the account into the host.
    Account account = proAccount();
    if (setup == "community")
        account.serverInfo.proEdition = false;
    if (setup == "server4.0") {
        account.serverInfo.majorVersion = 4;
        account.serverInfo.minorVersion = 0;
    }
    Table table(account);
    // A fake application context with a temporary data directory, so the cache path below lies
    // inside it; it is cleared at the end.
    FakeContext context;
    QTemporaryDir data;
    context.dir = data.path();
    setApplicationContext(&context);
    if (setup == "notOwner")
        table.host.repo.owner = "bob@example.test";
    table.host.repo.encrypted = setup == "encrypted";
    // `setup` may combine flags, as "paste,readonlyFolder", hence contains and startsWith.
    table.host.readonly = setup.contains("readonlyFolder");
    table.host.hasPaste = setup.startsWith("paste");
    table.host.pasteFrom = setup == "pasteOther" ? proAccount("bob@example.test") : account;
    if (setup == "outOfStep") {
        table.cache.statuses = {{"a.txt", 2}};
        // Creates an empty cached copy of a.txt; this is the only row whose expected menu enables
        // openCacheFolder.
        const QString cached = fileCachePath(kRepoId, "/a.txt");
        QVERIFY(QDir().mkpath(QFileInfo(cached).absolutePath()));
        QFile copy(cached);
        QVERIFY(copy.open(QIODevice::WriteOnly));
    }
    // The view exists before the rows are set, so it sees the listing arrive.
    table.makeView();
    table.model.setDirents(dirents);
    if (setup == "downloading")
        table.download("a.txt");

    table.select(clicked);
    // Builds the menu for the clicked point without showing it; it is the view's one-row context
    // menu.
    QMenu *menu = table.view->prepareContextMenu(table.pointOf(clicked.first()));
    QCOMPARE(menu, table.view->contextMenu());
    QCOMPARE(menuItems(menu), expected);
    // A context dirent is kept only when a single row was clicked, and finishContextMenu clears
    // it.
    QCOMPARE(table.view->contextDirent() != nullptr, clicked.size() == 1);
    table.view->finishContextMenu();
    QVERIFY(!table.view->contextDirent());
    setApplicationContext(nullptr);
}

void FileTableTest::menuOnEmptySpace()
{
    Table table;
    table.makeView();
    table.model.setDirents({entry(LumvDirent::FILE, "a.txt")});
    // Below the single row of a 400-high view.
    const QPoint below(20, 300);
    // On empty space with nothing to paste there is no menu.
    QVERIFY(!table.view->prepareContextMenu(below));
    table.host.hasPaste = true;
    table.host.pasteFrom = proAccount("bob@example.test");
    QMenu *menu = table.view->prepareContextMenu(below);
    // The paste-only menu, disabled while the copied entries belong to another account.
    QCOMPARE(menu, table.view->pasteOnlyMenu());
    QCOMPARE(menuItems(menu), QString("paste-"));
    table.host.pasteFrom = table.host.account;
    // Preparing again updates the same menu object, now with paste enabled.
    table.view->prepareContextMenu(below);
    QCOMPARE(menuItems(menu), QString("paste"));
}

// A menu opened on a row that is not the selected one (the keyboard's menu
// key) acts on that row, the one whose state it showed.
void FileTableTest::actionsActOnTheRowTheMenuWasOpenedFor()
{
    Table table;
    // Both files are out of step, so retry and delete-local items exist for either.
    table.cache.statuses = {{"a.txt", 2}, {"b.txt", 2}};
    table.makeView();
    table.model.setDirents({entry(LumvDirent::FILE, "a.txt"), entry(LumvDirent::FILE, "b.txt"),
                            entry(LumvDirent::DIR, "docs")});
    QSignalSpy deleted(table.view.get(), &FileTableView::deleteLocalVersion);
    QSignalSpy locked(table.view.get(), &FileTableView::direntLock);
    QSignalSpy synced(table.view.get(), &FileTableView::syncSubdirectory);
    // b.txt is selected, but the menu is prepared on a.txt.
    table.select({"b.txt"});
    table.view->prepareContextMenu(table.pointOf("a.txt"));
    table.view->findChild<QAction *>("retryUploadAction")->trigger();
    table.view->findChild<QAction *>("deleteLocalVersionAction")->trigger();
    table.view->findChild<QAction *>("lockAction")->trigger();
    table.view->findChild<QAction *>("copyAction")->trigger();
    table.view->finishContextMenu();
    QCOMPARE(table.host.retried, QStringList{"a.txt"});
    QCOMPARE(deleted.size(), 1);
    QCOMPARE(deleted.first().at(0).value<LumvDirent>().name, QString("a.txt"));
    QCOMPARE(locked.size(), 1);
    QCOMPARE(locked.first().at(0).value<LumvDirent>().name, QString("a.txt"));
    QCOMPARE(table.host.remembered.size(), 1);
    // The copy hands over a map from name to kind, 0 for a file; only a.txt, the menu's row, is in
    // it.
    QCOMPARE(table.host.remembered.first().second, (QMap<QString, int>{{"a.txt", 0}}));

    // Cut of the selection hands over each entry with its kind.
    table.select({"b.txt", "docs"});
    table.view->findChild<QAction *>("moveAction")->trigger();
    // Triggered with no menu open, move takes the selection; 1 marks the folder.
    QCOMPARE(table.host.remembered.last().first, false);
    QCOMPARE(table.host.remembered.last().second, (QMap<QString, int>{{"b.txt", 0}, {"docs", 1}}));
    // Syncing a folder needs the menu's row.
    table.view->findChild<QAction *>("syncSubdirectoryAction")->trigger();
    // With no menu row, the sync action emits nothing, even with a folder selected.
    QCOMPARE(synced.size(), 0);
    table.select({"docs"});
    table.view->prepareContextMenu(table.pointOf("docs"));
    table.view->findChild<QAction *>("syncSubdirectoryAction")->trigger();
    table.view->finishContextMenu();
    QCOMPARE(synced.size(), 1);
    QCOMPARE(synced.first().at(0).toString(), QString("docs"));
}

// The entries of a list signal stay readable while the window asks the
// user, even when a new listing replaces the rows meanwhile.
void FileTableTest::listsSurviveAModelReset()
{
    Table table;
    table.makeView();
    table.model.setDirents({entry(LumvDirent::FILE, "a.txt"), entry(LumvDirent::FILE, "b.txt")});
    QStringList seen;
    connect(table.view.get(),
            qOverload<const QList<const LumvDirent *> &>(&FileTableView::direntRemove), this,
            [&](const QList<const LumvDirent *> &dirents) {
                // The handler resets the model before reading the pointers; the test expects the
                // names to stay readable afterwards.
                table.model.setDirents({entry(LumvDirent::DIR, "replaced")});
                for (const LumvDirent *dirent : dirents)
                    seen.append(dirent->name);
            });
    table.select({"a.txt", "b.txt"});
    // Triggered with two rows selected and no menu open, so the list signal carries both.
    table.view->findChild<QAction *>("removeAction")->trigger();
    QCOMPARE(seen, (QStringList{"a.txt", "b.txt"}));
}

// Shortcuts act on the selection, with the states of the selection, not
// those of the last menu.
void FileTableTest::shortcutsFollowTheSelection()
{
    Table table;
    LumvDirent readonly = entry(LumvDirent::FILE, "r.txt");
    readonly.readonly = true;
    table.makeView();
    table.model.setDirents({entry(LumvDirent::FILE, "a.txt"), readonly});
    QAction *rename = table.view->findChild<QAction *>("renameAction");
    QAction *saveAs = table.view->findChild<QAction *>("saveAsAction");
    table.select({"r.txt"});
    // The rename shortcut's enabled state follows the selected row alone.
    QVERIFY(!rename->isEnabled());
    table.select({"a.txt"});
    QVERIFY(rename->isEnabled());
    // Opening a menu on the read-only row sets the shared action for that row; finishing it
    // restores the selection's state.
    table.view->prepareContextMenu(table.pointOf("r.txt"));
    QVERIFY(!rename->isEnabled());
    table.view->finishContextMenu();
    QVERIFY(rename->isEnabled());

    QSignalSpy saved(table.view.get(), &FileTableView::direntSaveAs);
    table.select({"a.txt", "r.txt"});
    // Save-as stays enabled for two files and emits one signal carrying both entries.
    QVERIFY(saveAs->isEnabled());
    saveAs->trigger();
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().at(0).value<QList<const LumvDirent *>>().size(), 2);
}

// Creates the application and runs the slots in declaration order.
QTEST_MAIN(FileTableTest)
#include "test_file_table.moc"
