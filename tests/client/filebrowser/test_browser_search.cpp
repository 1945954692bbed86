// The search hits of the browser window on their own: the model, the
// order (folders first, names naturally), "Show in folder" and opening.
#include "file-browser-search-model.h"
#include "file-browser-search-view.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

namespace {

// Builds a hit in "repo-1" whose name is the last path segment, with any trailing slash dropped
// first, so "/docs/sub/" gets the name "sub"; a trailing slash is how these tests mark a folder.
FileSearchResult hit(const QString &fullpath, qint64 size = 0, qint64 mtime = 1700000000)
{
    FileSearchResult result;
    result.repoId = "repo-1";
    result.fullpath = fullpath;
    QString name = fullpath;
    if (name.endsWith('/'))
        name.chop(1);
    result.name = name.mid(name.lastIndexOf('/') + 1);
    result.size = size;
    result.lastModified = mtime;
    return result;
}

// Collects the column-0 display text of every row, top to bottom, so the comparison sees the order
// the view presents.
QStringList shownNames(const QAbstractItemModel *model)
{
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names.append(model->index(row, 0).data().toString());
    return names;
}

} // namespace

class BrowserSearchTest : public QObject
{
    Q_OBJECT

private slots:
    void modelRowsAndHeaders();
    void sortsFoldersFirst_data();
    void sortsFoldersFirst();
    void showInFolder_data();
    void showInFolder();
    void doubleClickOpens();

private:
    // Wires a model to a view and logs every open request as "repoId:path" in opened, so tests can
    // check what was opened without touching real files.
    struct View
    {
        FileBrowserSearchModel model;
        FileBrowserSearchView view;
        QStringList opened;
        View()
        {
            view.setModel(&model);
            view.setOpener([this](const QString &repoId, const QString &path) {
                opened.append(repoId + ":" + path);
            });
            view.resize(600, 300);
        }
    };
};

void BrowserSearchTest::modelRowsAndHeaders()
{
    FileBrowserSearchModel model;
    // The tester checks the model's invariants after each change and reports breaches as QtTest
    // failures.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setSearchResults({});
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QString("Size"));
    model.setSearchResults({hit("/docs/", 99), hit("/docs/a.txt", 1234)});
    // Row 0 is the folder "/docs/", so its size cell is empty even though the hit carries 99.
    QCOMPARE(model.index(0, 2).data().toString(), QString());
    QCOMPARE(model.index(1, 2).data().toLongLong(), 1234LL);
    QCOMPARE(model.index(1, 1).data().toLongLong(), 1700000000LL);
    QVERIFY(!model.index(1, 0).data(Qt::DecorationRole).value<QPixmap>().isNull());
    // With two rows, index 2 is past the end and must give no result.
    QVERIFY(!model.resultAt(2));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
}

void BrowserSearchTest::sortsFoldersFirst_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("expected");
    // clang-format off
    QTest::newRow("server's order") << -1 << false << QStringList{"file10", "Zeta", "file2", "alpha", "File2"};
    // Folders come first (alpha, Zeta), and case does not decide the order between them; files
    // follow in natural order, so file2 and File2 precede file10 because 2 < 10.
    QTest::newRow("name")           << 0  << false << QStringList{"alpha", "Zeta", "file2", "File2", "file10"};
    // Descending reverses each group but keeps the folders above the files.
    QTest::newRow("name, down")     << 0  << true  << QStringList{"Zeta", "alpha", "file10", "file2", "File2"};
    // Folders lead, then the files by size: file10 (9), File2 (80), file2 (700).
    QTest::newRow("size")           << 2  << false << QStringList{"Zeta", "alpha", "file10", "File2", "file2"};
    // clang-format on
}

void BrowserSearchTest::sortsFoldersFirst()
{
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(QStringList, expected);
    View v;
    // Sizes by value: 9 < 80 < 700.
    v.model.setSearchResults({hit("/x/file10", 9), hit("/Zeta/"), hit("/x/file2", 700),
                              hit("/y/alpha/"), hit("/y/File2", 80)});
    // A column of -1 skips sorting, so rows keep the order given to setSearchResults.
    if (column >= 0)
        v.view.sortByColumn(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    QCOMPARE(shownNames(v.view.model()), expected);
}

void BrowserSearchTest::showInFolder_data()
{
    QTest::addColumn<QString>("fullpath");
    QTest::addColumn<QString>("folder");
    QTest::newRow("file") << "/docs/a.txt"
                          << "/docs/";
    // For a folder, the containing folder is its parent, still ending in a slash.
    QTest::newRow("folder") << "/docs/sub/"
                            << "/docs/";
    // A hit at the top level maps to the root "/".
    QTest::newRow("top") << "/a.txt"
                         << "/";
}

void BrowserSearchTest::showInFolder()
{
    QFETCH(QString, fullpath);
    QFETCH(QString, folder);
    View v;
    v.model.setSearchResults({hit(fullpath), hit("/other.txt")});
    QSignalSpy shown(&v.view, &FileBrowserSearchView::showFolderRequested);
    QSignalSpy cleared(&v.view, &FileBrowserSearchView::clearSearchBar);
    // The centre of row 0 stands in for the point a right-click would use.
    const QPoint first = v.view.visualRect(v.view.model()->index(0, 0)).center();

    // Two rows selected: no menu.
    v.view.selectAll();
    // With more than one row selected there is no single hit, so no menu is returned and the
    // action stays disabled.
    QVERIFY(!v.view.prepareContextMenu(first));
    QVERIFY(!v.view.showInFolderAction()->isEnabled());
    v.view.finishContextMenu();

    v.view.selectRow(0);
    QCOMPARE(v.view.prepareContextMenu(first), v.view.contextMenu());
    // Triggering inside a prepared menu emits the parent folder once and asks for the search bar
    // to be cleared.
    v.view.showInFolderAction()->trigger();
    v.view.finishContextMenu();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().at(0).toString(), folder);
    QCOMPARE(cleared.size(), 1);
    // Outside a menu the action has no hit to act on.
    v.view.showInFolderAction()->trigger();
    // The count stays at 1 because finishContextMenu has already dropped the hit.
    QCOMPARE(shown.size(), 1);
}

void BrowserSearchTest::doubleClickOpens()
{
    View v;
    FileSearchResult nameless = hit("/nameless.txt");
    nameless.name.clear();
    v.model.setSearchResults({hit("/docs/"), hit("/docs/a.txt"), nameless});
    QSignalSpy cleared(&v.view, &FileBrowserSearchView::clearSearchBar);
    // Opening a file calls the opener but leaves the search bar as it is.
    v.view.onItemDoubleClicked(v.view.model()->index(1, 0));
    QCOMPARE(v.opened, QStringList{"repo-1:/docs/a.txt"});
    QCOMPARE(cleared.size(), 0);
    // Opening a folder also clears the search bar.
    v.view.onItemDoubleClicked(v.view.model()->index(0, 0));
    QCOMPARE(v.opened.last(), QString("repo-1:/docs/"));
    QCOMPARE(cleared.size(), 1);
    v.view.onItemDoubleClicked(v.view.model()->index(2, 0));
    // The hit with an empty name is not passed to the opener.
    QCOMPARE(v.opened.size(), 2);
}

QTEST_MAIN(BrowserSearchTest)
#include "test_browser_search.moc"
