// The library rows as painted: the status picture for each state, the
// detail line, the suffix and the tooltip, and rows rendered into images
// compared with the pictures and colours they must show.
#include "repo-filter-proxy-model.h"
#include "repo-item-delegate.h"
#include "repo-row-texts.h"
#include "repo-tree-fakes.h"
#include "repo-tree-model.h"
#include "sync-error-texts.h"

#include <QDateTime>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

// QTest::addColumn and QFETCH only take types known to the meta-type system; without these two
// declarations the statusIcon and detailText tables would not compile.
Q_DECLARE_METATYPE(LocalRepo::SyncState)
Q_DECLARE_METATYPE(CloneTask)

namespace {

// Stored error id used across the tables, where -1 means no stored error; the "done, error id 0"
// row shows that 0 still counts as an error, so only -1 is empty.
constexpr int kSyncError = 35;

// Rows the delegate paints: the model through the proxy in a view.
struct Tree
{
    // The initializer list reads daemon, sources and view, which are declared before model and
    // delegate and so are already built; reordering the fields below would hand out unbuilt
    // members.
    Tree()
        : model(daemon.service(), nullptr),
          proxy(nullptr),
          delegate(new RepoItemDelegate(&view, &sources))
    {
        model.setTreeView(&view);
        proxy.setSourceModel(&model);
        // The view shows the proxy, not the model, so every index given to the delegate must first
        // go through viewIndexOf.
        view.setModel(&proxy);
        view.setItemDelegate(delegate);
    }

    // Maps a model item to the proxy's index; a row the proxy filters out comes back invalid, and
    // painting or sizing it would then get no data.
    QModelIndex viewIndexOf(QStandardItem *item) const
    {
        return proxy.mapFromSource(item->index());
    }

    // The row painted alone into a 400 x 50 image.
    QImage render(QStandardItem *item, QStyle::State state = QStyle::State_Enabled)
    {
        // Magenta is never a row colour, so any pixel the delegate leaves unpainted fails the
        // background checks at the corners in renderedRows.
        QImage image(400, 50, QImage::Format_ARGB32);
        image.fill(Qt::magenta);
        QPainter painter(&image);
        // The option is built by hand, with no widget, so only the rect, the font and the state
        // given here reach the delegate.
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 400, 50);
        option.font = view.font();
        option.state = state;
        delegate->paint(&painter, option, viewIndexOf(item));
        // Ended before returning, so the image handed back holds the finished painting.
        painter.end();
        return image;
    }

    FakeRepoTreeDaemon daemon;
    FakeRowSources sources;
    RepoTreeModel model;
    RepoFilterProxyModel proxy;
    QTreeView view;
    RepoItemDelegate *delegate;
};

// `picture` drawn at its size over `background`, as the row shows it.
QImage over(const QPixmap &picture, const QColor &background)
{
    // Divides by the device pixel ratio to get the logical size: a 32 x 32 pixmap at ratio 2 gives
    // a 16 x 16 image, the size the row crop is taken at, and drawPixmap scales it into that rect.
    QImage image(picture.size() / picture.devicePixelRatio(), QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.drawPixmap(QRect(QPoint(0, 0), image.size()), picture);
    return image;
}

// QRect's right() and bottom() are the last pixels inside (left + width - 1), hence the <= bounds.
// Only an exact colour match counts, so a line drawn wholly in blended tones fails.
bool hasColour(const QImage &image, const QRect &area, const QColor &colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == colour)
                return true;
    return false;
}

// The grey detail colour #959595 has qGray 149, well above 80, so only the black name text counts
// as dark here.
bool hasDarkPixel(const QImage &image, const QRect &area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 80)
                return true;
    return false;
}

} // namespace

// Runs each private slot as a test; each _data slot feeds its slot one row at a time.
class RepoItemDelegateTest : public QObject
{
    Q_OBJECT

private slots:
    void statusIcon_data();
    void statusIcon();
    void initializingKeepsTheLastIcon();
    void detailText_data();
    void detailText();
    void suffixAndToolTip();
    void renderedRows_data();
    void renderedRows();
    void categoryRowSize();
};

// Each row gives the library's local state, the auto-sync switch and the stored error (-1 none),
// and the picture name syncStatusIconName must choose.
void RepoItemDelegateTest::statusIcon_data()
{
    QTest::addColumn<bool>("synced");
    QTest::addColumn<LocalRepo::SyncState>("state");
    QTest::addColumn<bool>("autoSync");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("icon");

    using L = LocalRepo;
    QTest::newRow("not synced") << false << L::SyncStateDone << true << -1 << "cloud-unsynced";
    QTest::newRow("not synced, sync off")
            << false << L::SyncStateDone << false << -1 << "cloud-unsynced";
    // Sync switched off gives the pause picture even while syncing and with a stored error.
    QTest::newRow("sync off wins") << true << L::SyncStateSyncing << false << kSyncError << "pause";
    QTest::newRow("done") << true << L::SyncStateDone << true << -1 << "cloud-synced";
    QTest::newRow("done with stored error")
            << true << L::SyncStateDone << true << kSyncError << "exclamation";
    QTest::newRow("done, error id 0") << true << L::SyncStateDone << true << 0 << "exclamation";
    QTest::newRow("disabled") << true << L::SyncStateDisabled << true << -1 << "pause";
    QTest::newRow("waiting") << true << L::SyncStateWaiting << true << -1 << "waiting";
    // Init shows waiting only when no earlier picture was kept for the library;
    // initializingKeepsTheLastIcon covers the other case.
    QTest::newRow("initializing, nothing before")
            << true << L::SyncStateInit << true << -1 << "waiting";
    QTest::newRow("syncing") << true << L::SyncStateSyncing << true << -1 << "cloud-sync";
    // While syncing, the stored error is not shown; only the done state lets it turn the picture
    // into the exclamation mark.
    QTest::newRow("syncing, stored error ignored")
            << true << L::SyncStateSyncing << true << kSyncError << "cloud-sync";
    QTest::newRow("error") << true << L::SyncStateError << true << -1 << "exclamation";
    QTest::newRow("unknown") << true << L::SyncStateUnknown << true << -1 << "question";
}

void RepoItemDelegateTest::statusIcon()
{
    QFETCH(bool, synced);
    QFETCH(LocalRepo::SyncState, state);
    QFETCH(bool, autoSync);
    QFETCH(int, error);
    QFETCH(QString, icon);

    // An unsynced library is passed as a default LocalRepo.
    const LocalRepo local = synced ? localRepo("a", state) : LocalRepo();
    QCOMPARE(syncStatusIconName(local, autoSync, error, QString()), icon);
    // Every picture exists.
    QVERIFY(!QPixmap(QString(":/images/sync/%1.png").arg(icon)).isNull());
}

// The delegate keeps each library's last picture: "a" seen syncing still shows cloud-sync once it
// reports Init, while "b", never seen before, shows waiting.
void RepoItemDelegateTest::initializingKeepsTheLastIcon()
{
    Tree tree;
    RepoItem row(serverRepo("a", "A"), localRepo("a", LocalRepo::SyncStateSyncing));
    QCOMPARE(tree.delegate->getSyncStatusIcon(&row, -1), QString(":/images/sync/cloud-sync.png"));
    row.setLocalRepo(localRepo("a", LocalRepo::SyncStateInit));
    QCOMPARE(tree.delegate->getSyncStatusIcon(&row, -1), QString(":/images/sync/cloud-sync.png"));
    // Remembered per library.
    RepoItem other(serverRepo("b", "B"), localRepo("b", LocalRepo::SyncStateInit));
    QCOMPARE(tree.delegate->getSyncStatusIcon(&other, -1), QString(":/images/sync/waiting.png"));
}

void RepoItemDelegateTest::detailText_data()
{
    QTest::addColumn<LocalRepo>("local");
    QTest::addColumn<bool>("transferKnown");
    QTest::addColumn<CloneTask>("task");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");

    // Matches the mtime set in detailText, three days and one minute back, so the relative time
    // stays "3 days ago" even if the test runs across a second boundary.
    const QString ago = "3 days ago";
    LocalRepo syncing = localRepo("a", LocalRepo::SyncStateSyncing, "downloading");
    LocalRepo transferring = syncing;
    transferring.hasDataTransfer = true;
    LocalRepo failed = localRepo("a", LocalRepo::SyncStateError, "error");
    failed.syncErrorStr = "Server error";
    const LocalRepo done = localRepo("a", LocalRepo::SyncStateDone, "synchronized");
    const LocalRepo none;

    QTest::newRow("syncing, no transfer") << syncing << true << CloneTask() << -1 << "downloading";
    QTest::newRow("syncing with transfer")
            << transferring << true << CloneTask() << -1 << "downloading, 35%";
    // The transfer flag is set but the transfer was not read (known false), so no percentage is
    // added.
    QTest::newRow("transfer not read")
            << transferring << false << CloneTask() << -1 << "downloading";
    QTest::newRow("error state") << failed << false << CloneTask() << -1 << "Server error";
    QTest::newRow("done") << done << false << CloneTask() << -1 << ago;
    // A stored error replaces the time on a done row with the error text and its hint.
    QTest::newRow("done with stored error")
            << done << false << CloneTask() << kSyncError << syncErrorTextWithHint(kSyncError);
    QTest::newRow("waiting") << localRepo("a", LocalRepo::SyncStateWaiting, "waiting") << false
                             << CloneTask() << -1 << ago;
    QTest::newRow("not synced") << none << false << CloneTask() << -1 << ago;
    // With no local repo, a running download shows the clone task's own text as given.
    QTest::newRow("downloading") << none << false << cloneTask("a", "fetch", "Downloading...12%")
                                 << -1 << "Downloading...12%";
    QTest::newRow("download failed")
            << none << false << cloneTask("a", "error", QString(), "Network error") << -1
            << "Network error";
    // Finished and canceled clone tasks fall back to the time, the same as a library never
    // downloaded.
    QTest::newRow("download done") << none << false << cloneTask("a", "done", "Done") << -1 << ago;
    QTest::newRow("download canceled")
            << none << false << cloneTask("a", "canceled", "Canceled") << -1 << ago;
}

void RepoItemDelegateTest::detailText()
{
    QFETCH(LocalRepo, local);
    QFETCH(bool, transferKnown);
    QFETCH(CloneTask, task);
    QFETCH(int, error);
    QFETCH(QString, text);

    ServerRepo repo = serverRepo("a", "A");
    repo.mtime = QDateTime::currentSecsSinceEpoch() - 3 * 86400 - 60;
    RepoItem row(repo, local);
    RepoTransfer transfer;
    transfer.known = transferKnown;
    // The same 35% for every row; it shows only where the row is transferring and the transfer is
    // known ("syncing with transfer").
    transfer.percentage = 35;
    row.setTransfer(transfer);
    row.setCloneTask(task);
    QCOMPARE(repoDetailText(row, error), text);
}

void RepoItemDelegateTest::suffixAndToolTip()
{
    ServerRepo sub = serverRepo("sub", "Sub");
    sub.parentRepoId = "own";
    sub.parentPath = "/docs";
    RepoItem subRow(sub);
    // A sub-library's suffix is the parent name joined to the parent path, or the path alone when
    // the name is empty.
    QCOMPARE(repoSuffixText(subRow, "Own", false), QString(", Own/docs"));
    QCOMPARE(repoSuffixText(subRow, QString(), false), QString(", /docs"));

    RepoItem shared(groupRepo("g", "G", 0, QString()));
    // The same group row gives ", Boss" or nothing, decided by the third argument alone.
    QCOMPARE(repoSuffixText(shared, QString(), true), QString(", Boss"));
    QCOMPARE(repoSuffixText(shared, QString(), false), QString());

    // The tooltip: the error, or the stored error with its hint, or the
    // state; for a download its text; nothing otherwise.
    LocalRepo failed = localRepo("a", LocalRepo::SyncStateError);
    failed.syncErrorStr = "Server error";
    QCOMPARE(repoToolTipText(RepoItem(sub, failed), -1), QString("Server error"));
    const LocalRepo done = localRepo("a", LocalRepo::SyncStateDone, "synchronized");
    QCOMPARE(repoToolTipText(RepoItem(sub, done), kSyncError), syncErrorTextWithHint(kSyncError));
    QCOMPARE(repoToolTipText(RepoItem(sub, done), -1), QString("synchronized"));
    RepoItem downloading(sub);
    downloading.setCloneTask(cloneTask("sub", "fetch", "Downloading..."));
    QCOMPARE(repoToolTipText(downloading, -1), QString("Downloading..."));
    QCOMPARE(repoToolTipText(RepoItem(sub), -1), QString());
}

// The state column holds a QStyle::State as int, or -1 for the drop target; background is the
// colour expected at the row's corners.
void RepoItemDelegateTest::renderedRows_data()
{
    QTest::addColumn<QString>("category");
    QTest::addColumn<bool>("synced");
    QTest::addColumn<bool>("autoSync");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("background");

    const int selected = int(QStyle::State_Enabled | QStyle::State_Selected);
    const int plain = int(QStyle::State_Enabled);
    // Painted with the plain enabled state, so the #EFEEEE background can only come from
    // setDropTarget.
    const int drop = -1; // the view's drop target, not selected
    QTest::newRow("unsynced") << "mine" << false << true << plain << "cloud-unsynced"
                              << "white";
    QTest::newRow("synced, selected") << "mine" << true << true << selected << "cloud-synced"
                                      << "#eef3ff";
    QTest::newRow("drop target") << "mine" << true << true << drop << "cloud-synced"
                                 << "#EFEEEE";
    QTest::newRow("sync off") << "mine" << true << false << plain << "pause"
                              << "white";
    QTest::newRow("under a group") << "group" << true << true << plain << "cloud-synced"
                                   << "white";
}

void RepoItemDelegateTest::renderedRows()
{
    QFETCH(QString, category);
    QFETCH(bool, synced);
    QFETCH(bool, autoSync);
    QFETCH(int, state);
    QFETCH(QString, icon);
    QFETCH(QString, background);

    Tree tree;
    tree.sources.sync = autoSync;
    if (synced)
        tree.daemon.sync("a");
    const ServerRepo repo = category == "group" ? groupRepo("a", "Library A", 3, "G")
                                                : serverRepo("a", "Library A");
    tree.model.setRepos({repo});
    // Seen and unfolded: the rows' states are read.
    tree.view.show();
    tree.view.expandAll();
    QVERIFY(tree.daemon.refresh());
    // Under a group the library sits in the first group's category, one level deeper, which is why
    // indent is 25 for it.
    RepoCategoryItem *parent = category == "group" ? static_cast<RepoCategoryItem *>(
                                       tree.model.sharedWithGroupsCategory()->child(0))
                                                   : tree.model.myLibrariesCategory();
    auto *row = static_cast<RepoItem *>(parent->child(0));
    if (state == -1)
        tree.delegate->setDropTarget(tree.viewIndexOf(row));
    // The daemon calls made, but settle()'s own.
    const auto asked = [&tree] {
        const auto log = tree.daemon.tables.callLog();
        return std::count_if(log.begin(), log.end(), [](const tvtest::DaemonTables::Call &call) {
            return call.args.value(0) != tvtest::kAnsweredSoFar;
        });
    };
    const auto questions = asked();
    const QImage image
            = tree.render(row, state == -1 ? QStyle::State_Enabled : QStyle::State(state));
    // Painting asks the daemon nothing.
    QVERIFY(tree.daemon.settle());
    QCOMPARE(asked(), questions);
    const QColor back(background);
    const int indent = category == "group" ? 25 : 0;

    // Both corners of the 400 x 50 image must be the row background: a magenta pixel there means
    // the background was not painted.
    QCOMPARE(image.pixelColor(1, 1), back);
    QCOMPARE(image.pixelColor(398, 48), back);
    // The library's icon at (18, 13) (further in under a group), the status
    // picture 41 px from the right, centred.
    const QImage libraryIcon = image.copy(18 + indent, 13, 24, 24);
    // Compared with the pixmap laid over the same background, so its transparent pixels blend the
    // same way.
    QCOMPARE(libraryIcon, over(row->repo().getPixmap(24), back));
    // A 16 px picture at x 358 ends at 374; y 16 leaves 17 px above and below, i.e. centred.
    const QImage status = image.copy(358, 16, 16, 16);
    QCOMPARE(status, over(QIcon(QString(":/images/sync/%1.png").arg(icon)).pixmap(16, 16), back));
    // The name in black beside the icon; the detail line in grey under it.
    QVERIFY(hasDarkPixel(image, QRect(52 + indent, 4, 100, 16)));
    // The detail line sits under the name, from y 22, and must hold at least one pixel of exactly
    // #959595.
    QVERIFY(hasColour(image, QRect(52 + indent, 22, 200, 20), QColor("#959595")));
}

void RepoItemDelegateTest::categoryRowSize()
{
    Tree tree;
    tree.model.setRepos({serverRepo("a", "A")});
    // Only the view's font is set, so the sizes come from that font and the delegate's own
    // measures.
    QStyleOptionViewItem option;
    option.font = tree.view.font();
    const QSize category
            = tree.delegate->sizeHint(option, tree.viewIndexOf(tree.model.myLibrariesCategory()));
    QCOMPARE(category.width(), 425);
    QVERIFY(category.height() >= 40);
    // The model must report the same category height the delegate gives, so the two can be checked
    // against each other.
    QCOMPARE(tree.model.categoryRowHeight(), category.height());
    const QSize library = tree.delegate->sizeHint(
            option, tree.viewIndexOf(tree.model.myLibrariesCategory()->child(0)));
    QCOMPARE(library, QSize(270, 50));
}

QTEST_MAIN(RepoItemDelegateTest)
#include "test_repo_item_delegate.moc"
