/*
 * SearchResultItemDelegate: paints one 61-pixel row of the search results:
 * the hit's 36-pixel icon, then three lines: its name (black), where it
 * lies (the library's name and the folders above it, grey) and its size
 * with how long ago it changed (grey), and a thin rule below. The
 * placeholder row at the end paints nothing; its load-more button, when it
 * has one, covers it.
 *
 *     view->setItemDelegate(new SearchResultItemDelegate(view));
 *
 * Texts that do not fit the row are shortened with "...". GUI thread.
 */
#ifndef TV_CLIENT_SEARCH_RESULT_ITEM_DELEGATE_H
#define TV_CLIENT_SEARCH_RESULT_ITEM_DELEGATE_H

#include <QStyledItemDelegate>

class FileSearchResult;

// The second line of a hit: its library's name followed by the folders
// holding it ("Docs/a/b" for /a/b/c.txt and for the folder /a/b/c/; "Docs"
// for a hit at the top of the library).
QString searchHitLocation(const FileSearchResult &hit);

class SearchResultItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit SearchResultItemDelegate(QObject *parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};

#endif
