/*
 * Paints each starred row at a fixed size. The row gets a background that turns light blue when
 * the row is selected or focused, an icon chosen by item type, the elided name, and a grey detail
 * line built by starredItemDetail, above a one-pixel rule. Rows whose index does not resolve to a
 * StarredItem through StarredFilesListModel keep the default size and are left unpainted.
 */
#include "starred-file-item-delegate.h"

#include "mime-types.h"
#include "paint-helpers.h"
#include "starred-files-list-model.h"
#include "text-helpers.h"

#include <QIcon>
#include <QPainter>

namespace {

const int kStarredRowWidth = 276;
const int kStarredRowHeight = 56;
const int kStarredIconSize = 36;
// Text starts 56 pixels from the row's left edge: 10 of margin, the 36-pixel icon, then 10 more.
const int kStarredTextLeft = 10 + kStarredIconSize + 10;
const int kStarredTextRightMargin = 10;

const StarredItem *itemOf(const QModelIndex &index)
{
    const auto *model = qobject_cast<const StarredFilesListModel *>(index.model());
    // This is null for models other than StarredFilesListModel, which is how the size and paint
    // methods detect foreign rows.
    return model ? model->starredItemAt(index) : nullptr;
}

QPixmap iconOf(const StarredItem &item)
{
    switch (item.type) {
    case StarredItem::Folder:
        return QIcon(QStringLiteral(":/images/files/file_folder.png")).pixmap(kStarredIconSize);
    case StarredItem::Library:
        return QIcon(QStringLiteral(":/images/library-256.png")).pixmap(kStarredIconSize);
    default:
        // Files, and any type other than folder and library, take the icon that matches their file
        // name.
        return QIcon(getIconPathByFileName(item.name()))
                .pixmap(QSize(kStarredIconSize, kStarredIconSize));
    }
}

} // namespace

QString starredItemDetail(const StarredItem &item)
{
    const QString time = readableTime(item.mtime, false);
    // Items with isV2 set get no size text; the others show the size, two spaces, then the time.
    if (item.isV2)
        return time;
    return readableFileSize(item.size) + QStringLiteral("  ") + time;
}

StarredFileItemDelegate::StarredFileItemDelegate(QObject *parent) : QStyledItemDelegate(parent) { }

QSize StarredFileItemDelegate::sizeHint(const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    if (!itemOf(index))
        return QStyledItemDelegate::sizeHint(option, index);
    return QSize(kStarredRowWidth, kStarredRowHeight);
}

void StarredFileItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    const StarredItem *item = itemOf(index);
    if (!item)
        return;
    const QRect rect = option.rect;
    // Keyboard focus alone also gives the row the selected colour.
    const bool selected = option.state & (QStyle::State_Selected | QStyle::State_HasFocus);

    painter->save();
    painter->fillRect(rect, QColor(selected ? "#eef3ff" : "white"));
    painter->restore();

    const QPoint iconPoint = rect.topLeft() + QPoint(10, 10);
    painter->save();
    painter->drawPixmap(iconPoint, iconOf(*item));
    painter->restore();

    // The texts take the row's width beside the icon.
    const int width = qMax(0, rect.width() - kStarredTextLeft - kStarredTextRightMargin);

    // The icon point's x of 10 plus 46 places the text at x = 56, which is kStarredTextLeft.
    const QRect nameRect(iconPoint + QPoint(46, 0), QSize(width, 30));
    painter->save();
    painter->setPen(QColor("black"));
    const QFont nameFont = fontWithPixelSize(painter->font(), 14);
    painter->setFont(nameFont);
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignTop,
                      fitTextToWidth(item->name(), nameFont, width));
    painter->restore();

    // Close under the name: the row is 56 pixels high.
    const QFont detailFont = fontWithPixelSize(painter->font(), 13);
    // The detail line starts 25 pixels below the name, 35 pixels from the top of the row.
    const QRect detailRect(iconPoint + QPoint(46, 20 + 5), QSize(width, 30));
    painter->save();
    painter->setPen(QColor("#959595"));
    painter->setFont(detailFont);
    painter->drawText(detailRect, Qt::AlignLeft | Qt::AlignTop,
                      fitTextToWidth(starredItemDetail(*item), detailFont, width));
    painter->restore();

    painter->save();
    painter->setPen(QPen(QColor("#DFDFE5"), 1, Qt::SolidLine));
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->restore();
}
