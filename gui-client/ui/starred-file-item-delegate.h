/*
 * StarredFileItemDelegate: paints one 56-pixel row of the starred list:
 * a 36-pixel icon (folder, library or the file's type), the item's name
 * (black) and below it how long ago it changed, after the file's size for
 * the items of older servers, which give sizes (grey), with a thin rule
 * below.
 *
 *     view->setItemDelegate(new StarredFileItemDelegate(view));
 *
 * Texts that do not fit the row are shortened with "...". GUI thread.
 */
#ifndef TV_CLIENT_STARRED_FILE_ITEM_DELEGATE_H
#define TV_CLIENT_STARRED_FILE_ITEM_DELEGATE_H

#include <QStyledItemDelegate>

class StarredItem;

// The second line of a starred item: "SIZE  TIME" for items of the older
// form, the time alone for those of the newer form (which have no size).
QString starredItemDetail(const StarredItem &item);

class StarredFileItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit StarredFileItemDelegate(QObject *parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};

#endif
