/*
 * RepoFilterProxyModel: the order and the search filter of the library
 * tree, between RepoTreeModel and the view.
 *
 *     auto *proxy = new RepoFilterProxyModel(settings, tab);
 *     proxy->setSourceModel(model);
 *     proxy->setDynamicSortFilter(true);
 *     proxy->setFilterText(text.trimmed());
 *     proxy->sort(0, Qt::AscendingOrder);
 *
 * Category rows always pass; a library row passes when its name holds the
 * filter's words in their order, in any letter case (makeFilterRegExp).
 * Categories come in the order of their category index (then by name);
 * under a filter, those with the most matches first. Libraries come newest
 * first, or by name when the settings' sort order is 1 (ties: the other
 * key). Nothing is editable. GUI thread.
 */
#ifndef TV_CLIENT_REPO_FILTER_PROXY_MODEL_H
#define TV_CLIENT_REPO_FILTER_PROXY_MODEL_H

#include <QRegularExpression>
#include <QSortFilterProxyModel>

class SettingsManager;

// The expression that finds `text` in a library name: its words (split at
// blanks) taken literally, in their order with anything between them,
// ignoring letter case. An empty or blank text matches every name.
QRegularExpression makeFilterRegExp(const QString &text);

class RepoFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    // `settings` gives the sort order; null sorts by modification time.
    explicit RepoFilterProxyModel(SettingsManager *settings, QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *source) override;
    // A non-empty text filters the libraries and orders the categories by
    // their matches.
    void setFilterText(const QString &text);
    bool hasFilter() const { return m_hasFilter; }

    Qt::ItemFlags flags(const QModelIndex &index) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private slots:
    void onRepoStatusChanged(const QModelIndex &sourceIndex);

private:
    SettingsManager *m_settings;
    bool m_hasFilter = false;
};

#endif
