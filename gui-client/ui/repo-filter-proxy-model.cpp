/*
 * Filters and sorts the library tree between RepoTreeModel and the view. makeFilterRegExp turns
 * the search text into an expression, which setFilterText installs. filterAcceptsRow lets category
 * rows through and tests only library rows against that expression. lessThan orders categories and
 * libraries by their own keys, reading the source's QStandardItem subclasses, and falls back to
 * the base comparison otherwise. Status changes from a RepoTreeModel source are re-sent as
 * dataChanged on the mapped index, so the view repaints those rows.
 */
#include "repo-filter-proxy-model.h"

#include "repo-tree-items.h"
#include "repo-tree-model.h"
#include "settings-manager.h"

#include <QStandardItemModel>

QRegularExpression makeFilterRegExp(const QString &text)
{
    // Example: "  foo  bar " gives the words foo and bar, which are escaped and joined as
    // foo.*bar. That matches "Foo and Bar docs" but not "bar foo". An empty text yields an empty
    // pattern, which matches every name.
    QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString &word : words)
        word = QRegularExpression::escape(word);
    return QRegularExpression(words.join(QStringLiteral(".*")),
                              QRegularExpression::CaseInsensitiveOption);
}

RepoFilterProxyModel::RepoFilterProxyModel(SettingsManager *settings, QObject *parent)
    : QSortFilterProxyModel(parent), m_settings(settings)
{ }

void RepoFilterProxyModel::setSourceModel(QAbstractItemModel *source)
{
    // The previous source's status connection is dropped first, so a replaced model no longer
    // repaints rows through this proxy.
    if (auto *old = qobject_cast<RepoTreeModel *>(sourceModel()))
        disconnect(old, &RepoTreeModel::repoStatusChanged, this,
                   &RepoFilterProxyModel::onRepoStatusChanged);
    QSortFilterProxyModel::setSourceModel(source);
    if (auto *model = qobject_cast<RepoTreeModel *>(source))
        connect(model, &RepoTreeModel::repoStatusChanged, this,
                &RepoFilterProxyModel::onRepoStatusChanged);
}

void RepoFilterProxyModel::setFilterText(const QString &text)
{
    // Recorded separately because lessThan switches the category order on it.
    m_hasFilter = !text.isEmpty();
    setFilterRegularExpression(makeFilterRegExp(text));
    // The categories' order depends on the filter and on the counts the
    // model took for it, neither of which the proxy sees change: a sort
    // asked for again on the same column would otherwise keep the old order.
    invalidate();
}

Qt::ItemFlags RepoFilterProxyModel::flags(const QModelIndex &index) const
{
    // Editing is removed for every row, whatever the source allows.
    return QSortFilterProxyModel::flags(index) & ~Qt::ItemIsEditable;
}

bool RepoFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // Any source other than a QStandardItemModel accepts no row.
    auto *model = qobject_cast<QStandardItemModel *>(sourceModel());
    if (!model)
        return false;
    const QModelIndex index = model->index(sourceRow, 0, sourceParent);
    const QStandardItem *item = model->itemFromIndex(index);
    if (!item)
        return false;
    // Categories pass even when none of their libraries match.
    if (item->type() == RepoCategoryType)
        return true;
    if (item->type() == RepoItemType)
        return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
    return false;
}

bool RepoFilterProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    auto *model = qobject_cast<QStandardItemModel *>(sourceModel());
    const QStandardItem *a = model ? model->itemFromIndex(left) : nullptr;
    const QStandardItem *b = model ? model->itemFromIndex(right) : nullptr;
    // Mixed or unknown row types fall back to the base comparison.
    if (!a || !b || a->type() != b->type())
        return QSortFilterProxyModel::lessThan(left, right);

    if (a->type() == RepoCategoryType) {
        auto *x = static_cast<const RepoCategoryItem *>(a);
        auto *y = static_cast<const RepoCategoryItem *>(b);
        // Comparing with > puts the category with more matches first in an ascending sort.
        if (m_hasFilter)
            return x->matchedReposCount() > y->matchedReposCount();
        if (x->categoryIndex() != y->categoryIndex())
            return x->categoryIndex() < y->categoryIndex();
        return x->name() < y->name();
    }
    if (a->type() == RepoItemType) {
        const ServerRepo &x = static_cast<const RepoItem *>(a)->repo();
        const ServerRepo &y = static_cast<const RepoItem *>(b)->repo();
        // Only sort order 1 sorts by name; any other value, or having no settings, sorts by
        // modification time.
        const bool byName = m_settings && m_settings->repoSortOrder() == 1;
        if (byName) {
            if (x.name != y.name)
                return x.name < y.name;
            // Example: two libraries both named Docs tie on name, and the one with the larger
            // mtime comes first.
            return x.mtime > y.mtime;
        }
        if (x.mtime != y.mtime)
            return x.mtime > y.mtime;
        return x.name < y.name;
    }
    return QSortFilterProxyModel::lessThan(left, right);
}

void RepoFilterProxyModel::onRepoStatusChanged(const QModelIndex &sourceIndex)
{
    // Rows hidden by the filter map to an invalid index and send nothing.
    const QModelIndex index = mapFromSource(sourceIndex);
    if (index.isValid())
        emit dataChanged(index, index);
}
