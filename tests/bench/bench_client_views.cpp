// The client's two big lists against the floor Qt itself sets, in one
// process, on one platform plugin (scripts/bench runs it offscreen):
//
//   bench-client-views libraries [--rows N] [--rounds R]
//     The Libraries tab (ReposTab: RepoTreeView over RepoFilterProxyModel
//     over RepoTreeModel, painted by RepoItemDelegate, with the client's
//     style sheets on the tab) fed a server list of N libraries (default
//     1000) as the repository service hands it over, with every category
//     unfolded and the daemon's list read before (one library in five
//     synced here); then the search text "photos" typed in one go. Against a
//     QTreeView over a QStandardItemModel filled with the same rows under
//     the same categories, and a QSortFilterProxyModel filtering the same
//     word.
//   bench-client-views folder [--entries N] [--rounds R]
//     A file browser folder of N entries (default 10000; one in twenty a
//     folder): FileTableView over its sorting proxy over FileTableModel,
//     fed by setDirents as the window feeds a listing; then sorted by size
//     (descending) and back by name. Against a QTableView over a
//     QStandardItemModel of the same entries in four columns, sorted the
//     same way.
//
// Each figure is a change and everything it causes until the window has
// repainted (the events it queued are handled, then the window is painted
// at once). Rounds alternate client and plain with new widgets each
// round; the medians are kept, and each goal is at most 2x the plain
// time.
#include "bench_common.h"
#include "file-table-fakes.h"
#include "file-table-model.h"
#include "file-table-view.h"
#include "main-window-fakes.h"
#include "repo-tree-fakes.h"
#include "repo-tree-model.h"
#include "repo-tree-view.h"
#include "repos-tab.h"
#include "search-bar.h"
#include "style-sheets.h"

#include <QApplication>
#include <QHeaderView>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>
#include <QWindow>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace tvbench;

namespace {

const char *const kWords[] = {"Team",    "photos", "Budget",  "archive", "Project", "notes",
                              "Clients", "design", "Reports", "music",   "Shared",  "drafts",
                              "Family",  "videos", "Backup",  "invoices"};
constexpr int kWordCount = int (sizeof kWords / sizeof kWords[0]);
const char kUser[] = "me@example.test";
const char kFilter[] = "photos";

double median (std::vector<double> v)
{
    if (v.empty ())
        return 0;
    std::sort (v.begin (), v.end ());
    return v[v.size () / 2];
}

int argInt (int argc, char **argv, const char *name, int fallback)
{
    for (int i = 2; i + 1 < argc; ++i)
        if (!strcmp (argv[i], name))
            return atoi (argv[i + 1]);
    return fallback;
}

quint64 nextRandom (quint64 &state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

QString randomName (quint64 &state, int number)
{
    return QStringLiteral ("%1 %2 %3")
        .arg (QLatin1String (kWords[nextRandom (state) % kWordCount]),
              QLatin1String (kWords[nextRandom (state) % kWordCount]))
        .arg (number, 4, 10, QLatin1Char ('0'));
}

// Shows `window` and waits until it is exposed and painted once.
bool showExposed (QWidget *window)
{
    window->show ();
    const double limit = now () + 30;
    while (!(window->windowHandle () && window->windowHandle ()->isExposed ()) && now () < limit)
        QCoreApplication::processEvents (QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents ();
    window->repaint ();
    return window->windowHandle () && window->windowHandle ()->isExposed ();
}

// Seconds for `change` and what it causes until `window` has repainted.
double timeChange (QWidget *window, const std::function<void ()> &change)
{
    const double t0 = now ();
    change ();
    QCoreApplication::processEvents ();
    window->repaint ();
    return now () - t0;
}

void printRow (const char *name, const char *what, double client, double plain,
               const char *plainWhat)
{
    const double ratio = client / plain;
    print_result (name, fmt ("%.1f ms (%s)", client * 1e3, what),
                  fmt ("%s %.1f ms", plainWhat, plain * 1e3), fmt ("%.2f", ratio), "<= 2",
                  ratio <= 2 ? "ok" : "MISSED");
}

// ------------------------------------------------------------ the library list

struct Libraries {
    std::vector<ServerRepo> list;
    QSet<QString> synced;
};

// One library in ten shared by a user, one in ten with a group (five
// groups), the rest the user's own; one in five synced here.
Libraries makeLibraries (int count)
{
    Libraries libs;
    quint64 state = 0x9e3779b97f4a7c15ULL;
    for (int i = 0; i < count; ++i) {
        ServerRepo repo;
        repo.id =
            QStringLiteral ("%1-0000-4000-8000-000000000000").arg (i, 8, 16, QLatin1Char ('0'));
        repo.name = randomName (state, i);
        repo.mtime = 1700000000 - qint64 (i) * 3607;
        repo.size = qint64 (nextRandom (state) % (1 << 30));
        repo.permission = QStringLiteral ("rw");
        if (i % 10 == 8) {
            repo.type = QStringLiteral ("srepo");
            repo.owner = QStringLiteral ("carol@example.test");
            repo.ownerName = QStringLiteral ("Carol");
        } else if (i % 10 == 9) {
            repo.type = QStringLiteral ("grepo");
            repo.groupId = 1 + (i / 10) % 5;
            repo.groupName = QStringLiteral ("Group %1").arg (repo.groupId);
            repo.owner = repo.groupName;
            repo.ownerName = QStringLiteral ("Boss");
        } else {
            repo.type = QStringLiteral ("repo");
            repo.owner = QLatin1String (kUser);
            repo.ownerName = QStringLiteral ("Me");
        }
        if (i % 5 == 0)
            libs.synced.insert (repo.id);
        libs.list.push_back (repo);
    }
    return libs;
}

// The plain floor: the same categories and rows, one item a row.
void fillPlainTree (QStandardItemModel *model, const Libraries &libs)
{
    auto category = [model] (const QString &name) {
        auto *item = new QStandardItem (name);
        model->appendRow (item);
        return item;
    };
    QStandardItem *recent = category (QStringLiteral ("Recently Updated"));
    QStandardItem *mine = category (QStringLiteral ("My Libraries"));
    QStandardItem *shared = category (QStringLiteral ("Shared with me"));
    QStandardItem *groups = category (QStringLiteral ("Shared with groups"));
    QStandardItem *synced = category (QStringLiteral ("Synced Libraries"));
    QHash<int, QStandardItem *> groupItems;
    std::vector<const ServerRepo *> newest;
    for (const ServerRepo &repo : libs.list) {
        auto row = [&repo] { return new QStandardItem (repo.name); };
        if (repo.type == QLatin1String ("srepo")) {
            shared->appendRow (row ());
        } else if (repo.type == QLatin1String ("grepo")) {
            QStandardItem *&group = groupItems[repo.groupId];
            if (!group) {
                group = new QStandardItem (repo.groupName);
                groups->appendRow (group);
            }
            group->appendRow (row ());
        } else {
            mine->appendRow (row ());
        }
        if (libs.synced.contains (repo.id))
            synced->appendRow (row ());
        newest.push_back (&repo);
    }
    const size_t top = std::min<size_t> (10, newest.size ());
    std::partial_sort (
        newest.begin (), newest.begin () + top, newest.end (),
        [] (const ServerRepo *a, const ServerRepo *b) { return a->mtime > b->mtime; });
    for (size_t i = 0; i < top; ++i)
        recent->appendRow (new QStandardItem (newest[i]->name));
}

struct LibraryTimes {
    double show = -1;
    double filter = -1;
};

LibraryTimes clientLibraries (MainWindowEnvironment &env, const Libraries &libs,
                              const QString &sheet, bool unfoldAll)
{
    // The daemon's list read once before: the tree is built from it at once.
    FakeRepoTreeDaemon &daemon = *env.daemon;
    for (const QString &id : libs.synced)
        daemon.sync (id);
    daemon.refresh ();
    FakeRowSources rows;
    MainWindowCollaborators c = env.collaborators ();
    c.repoRows = &rows;
    ReposTab tab (c);
    tab.setStyleSheet (sheet);
    tab.resize (420, 800);
    tab.refresh ();
    LibraryTimes times;
    if (!showExposed (&tab))
        return times;
    times.show = timeChange (&tab, [&] { emit env.repos.refreshSuccess (libs.list); });
    if (unfoldAll) {
        // The user unfolded every category once; the tab remembers it.
        std::function<void (const QModelIndex &)> unfold = [&] (const QModelIndex &parent) {
            QAbstractItemModel *model = tab.treeView ()->model ();
            for (int r = 0; r < model->rowCount (parent); ++r) {
                const QModelIndex index = model->index (r, 0, parent);
                if (model->hasChildren (index)) {
                    tab.treeView ()->expandIndex (index, true);
                    unfold (index);
                }
            }
        };
        unfold (QModelIndex ());
    }
    times.filter = timeChange (&tab, [&] { tab.searchBar ()->setText (QLatin1String (kFilter)); });
    return times;
}

LibraryTimes plainLibraries (const Libraries &libs)
{
    QTreeView view;
    view.setHeaderHidden (true);
    view.resize (420, 800);
    QStandardItemModel model;
    QSortFilterProxyModel proxy;
    proxy.setRecursiveFilteringEnabled (true);
    proxy.setFilterCaseSensitivity (Qt::CaseInsensitive);
    proxy.setSourceModel (&model);
    view.setModel (&proxy);
    LibraryTimes times;
    if (!showExposed (&view))
        return times;
    times.show = timeChange (&view, [&] {
        fillPlainTree (&model, libs);
        view.expandAll ();
    });
    times.filter = timeChange (&view, [&] {
        proxy.setFilterFixedString (QLatin1String (kFilter));
        view.expandAll ();
    });
    return times;
}

int benchLibraries (int argc, char **argv)
{
    const int count = argInt (argc, argv, "--rows", 1000);
    const int rounds = argInt (argc, argv, "--rounds", 9);
    MainWindowEnvironment env;
    env.install ();
    if (!env.open ()) {
        fprintf (stderr, "the account store did not start\n");
        return 1;
    }
    env.store->saveAccount (Account (QUrl ("https://files.example.test"), kUser, "token"));
    QString sheet;
    loadStyleSheets (QStringLiteral ("/nonexistent"), &sheet);
    qApp->setStyleSheet (QString ());
    const Libraries libs = makeLibraries (count);

    clientLibraries (env, libs, sheet, true);
    plainLibraries (libs);
    std::vector<double> show, filter, plainShow, plainFilter;
    for (int round = 0; round < rounds; ++round) {
        const LibraryTimes c = clientLibraries (env, libs, sheet, false);
        const LibraryTimes p = plainLibraries (libs);
        if (c.show < 0 || p.show < 0) {
            fprintf (stderr, "a window was never exposed\n");
            return 1;
        }
        fprintf (stderr, "round %d: client show %.1f ms filter %.1f ms, plain %.1f / %.1f ms\n",
                 round, c.show * 1e3, c.filter * 1e3, p.show * 1e3, p.filter * 1e3);
        show.push_back (c.show);
        filter.push_back (c.filter);
        plainShow.push_back (p.show);
        plainFilter.push_back (p.filter);
    }
    printRow (fmt ("libraries-%d-show", count).c_str (), "list to the painted tree", median (show),
              median (plainShow), "plain tree model");
    printRow (fmt ("libraries-%d-filter", count).c_str (), "search text to the painted tree",
              median (filter), median (plainFilter), "plain filter proxy");
    env.close ();
    env.uninstall ();
    return 0;
}

// ------------------------------------------------------------ one big folder

QList<LumvDirent> makeEntries (int count)
{
    const char *const modifiers[] = {"Ann", "Bob", "Carol", "Dan", "Eve"};
    const char *const suffixes[] = {".txt", ".pdf", ".docx", ".xlsx", ".zip", ".mp3"};
    QList<LumvDirent> entries;
    entries.reserve (count);
    quint64 state = 0xd1b54a32d192ed03ULL;
    for (int i = 0; i < count; ++i) {
        LumvDirent d;
        d.type = i % 20 == 0 ? LumvDirent::DIR : LumvDirent::FILE;
        d.id =
            QStringLiteral ("%1").arg (nextRandom (state), 16, 16, QLatin1Char ('0')).repeated (2);
        d.name = randomName (state, i);
        if (!d.isDir ()) {
            d.name += QLatin1String (suffixes[nextRandom (state) % 6]);
            d.size = qint64 (nextRandom (state) % (64 << 20));
            d.modifier_name = QLatin1String (modifiers[nextRandom (state) % 5]);
        }
        d.mtime = 1700000000 - qint64 (nextRandom (state) % 50000000);
        entries.append (d);
    }
    // As the server lists them: folders first.
    std::stable_sort (
        entries.begin (), entries.end (),
        [] (const LumvDirent &a, const LumvDirent &b) { return a.isDir () > b.isDir (); });
    return entries;
}

struct FolderTimes {
    double list = -1;
    double sort = -1;
};

FolderTimes clientFolder (const QList<LumvDirent> &entries)
{
    tvtest::FakeTableHost host;
    host.account = tvtest::proAccount ();
    host.repo.id = QStringLiteral ("00000000-0000-4000-8000-000000000001");
    host.repo.name = QStringLiteral ("Documents");
    host.repo.permission = QStringLiteral ("rw");
    host.path = QStringLiteral ("/big");
    tvtest::FakeCacheStatus cache;
    QWidget window;
    window.resize (900, 800);
    FileTableModel model;
    model.setSources ({&host, nullptr, &cache, nullptr});
    auto *view = new FileTableView (&host, &window);
    view->setModel (&model);
    view->setColumnWidth (0, 260);
    view->setColumnWidth (1, 165);
    view->setColumnWidth (2, 95);
    view->resize (window.size ());
    FolderTimes times;
    if (!showExposed (&window))
        return times;
    times.list = timeChange (&window, [&] { model.setDirents (entries); });
    times.sort = timeChange (&window, [&] {
        view->sortByColumn (FileTableModel::SizeColumn, Qt::DescendingOrder);
        window.repaint ();
        view->sortByColumn (FileTableModel::NameColumn, Qt::AscendingOrder);
    });
    return times;
}

FolderTimes plainFolder (const QList<LumvDirent> &entries)
{
    QTableView view;
    view.resize (900, 800);
    QStandardItemModel model;
    view.setModel (&model);
    view.setSortingEnabled (true);
    view.sortByColumn (0, Qt::AscendingOrder);
    FolderTimes times;
    if (!showExposed (&view))
        return times;
    times.list = timeChange (&view, [&] {
        model.setColumnCount (4);
        for (const LumvDirent &d : entries) {
            auto *size = new QStandardItem;
            size->setData (d.size, Qt::DisplayRole);
            auto *mtime = new QStandardItem;
            mtime->setData (QDateTime::fromSecsSinceEpoch (d.mtime), Qt::DisplayRole);
            model.appendRow (
                {new QStandardItem (d.name), mtime, size, new QStandardItem (d.modifier_name)});
        }
        view.sortByColumn (0, Qt::AscendingOrder);
    });
    times.sort = timeChange (&view, [&] {
        view.sortByColumn (2, Qt::DescendingOrder);
        view.repaint ();
        view.sortByColumn (0, Qt::AscendingOrder);
    });
    return times;
}

int benchFolder (int argc, char **argv)
{
    const int count = argInt (argc, argv, "--entries", 10000);
    const int rounds = argInt (argc, argv, "--rounds", 9);
    const QList<LumvDirent> entries = makeEntries (count);
    clientFolder (entries);
    plainFolder (entries);
    std::vector<double> list, sort, plainList, plainSort;
    for (int round = 0; round < rounds; ++round) {
        const FolderTimes c = clientFolder (entries);
        const FolderTimes p = plainFolder (entries);
        if (c.list < 0 || p.list < 0) {
            fprintf (stderr, "a window was never exposed\n");
            return 1;
        }
        fprintf (stderr, "round %d: client list %.1f ms sort %.1f ms, plain %.1f / %.1f ms\n",
                 round, c.list * 1e3, c.sort * 1e3, p.list * 1e3, p.sort * 1e3);
        list.push_back (c.list);
        sort.push_back (c.sort);
        plainList.push_back (p.list);
        plainSort.push_back (p.sort);
    }
    printRow (fmt ("folder-%d-list", count).c_str (), "listing to the painted table", median (list),
              median (plainList), "plain table model");
    printRow (fmt ("folder-%d-sort", count).c_str (), "by size, then by name, each painted",
              median (sort), median (plainSort), "plain table model");
    return 0;
}

} // namespace

int main (int argc, char **argv)
{
    if (argc < 2) {
        fprintf (stderr, "usage: bench-client-views libraries|folder [options]\n");
        return 2;
    }
    // The tree remembers its unfolded categories in the settings: a
    // folder of its own keeps them out of the user's.
    const std::string config = make_temp_dir ("bench-client-views");
    setenv ("XDG_CONFIG_HOME", config.c_str (), 1);
    QApplication app (argc, argv);
    int status = 2;
    if (!strcmp (argv[1], "libraries"))
        status = benchLibraries (argc, argv);
    else if (!strcmp (argv[1], "folder"))
        status = benchFolder (argc, argv);
    else
        fprintf (stderr, "unknown benchmark %s\n", argv[1]);
    remove_tree (config);
    return status;
}
