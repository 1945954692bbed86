/*
 * Paints the rows of a SearchResultListModel at a fixed 276 by 61 size: a background that turns
 * light blue when the row is selected or focused, the icon from DecorationRole, three text lines
 * each cut to the width beside the icon, and a rule along the bottom. searchHitLocation builds the
 * second line from the hit's library name and path.
 */
#include "search-result-item-delegate.h"

#include "paint-helpers.h"
#include "paths.h"
#include "search-result-list-model.h"
#include "text-helpers.h"

#include <QIcon>
#include <QPainter>

namespace {

const int kResultRowWidth = 276;
const int kResultRowHeight = 61;
const int kResultIconSize = 36;
// Left of the texts: the icon's margin, the icon and a gap; right: a margin.
const int kResultTextLeft = 10 + kResultIconSize + 10;
const int kResultTextRightMargin = 10;

const SearchResultListModel *modelOf(const QModelIndex &index)
{
    // Null for an index of any other model, a proxy included; sizeHint then falls back and paint
    // draws nothing.
    return qobject_cast<const SearchResultListModel *>(index.model());
}

} // namespace

QString searchHitLocation(const FileSearchResult &hit)
{
    QString path = hit.fullpath;
    // Trailing slashes go first, so the folder hit "/a/b/c/" gets the parent "/a/b", as the file
    // "/a/b/c.txt" does; leading slashes then go, giving "a/b", which joins "Docs" as "Docs/a/b".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QString folder = getParentPath(path);
    while (folder.startsWith(QLatin1Char('/')))
        folder.remove(0, 1);
    // When either part is empty no slash is added: a hit at the library's top gives just the name
    // "Docs".
    if (folder.isEmpty() || hit.repoName.isEmpty())
        return hit.repoName + folder;
    return hit.repoName + QLatin1Char('/') + folder;
}

SearchResultItemDelegate::SearchResultItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent) { }

QSize SearchResultItemDelegate::sizeHint(const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    const SearchResultListModel *model = modelOf(index);
    // Rows outside the model get the base size; the placeholder row is in range and gets 276 by 61
    // too.
    if (!model || index.row() < 0 || index.row() >= model->rowCount())
        return QStyledItemDelegate::sizeHint(option, index);
    return QSize(kResultRowWidth, kResultRowHeight);
}

void SearchResultItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    const SearchResultListModel *model = modelOf(index);
    // The placeholder paints nothing, not even a background, leaving room for the load-more
    // button.
    if (!model || model->isPlaceholder(index))
        return;
    const FileSearchResult hit = model->searchResultFromIndex(index);
    const QRect rect = option.rect;
    // Focus alone highlights the row too.
    const bool selected = option.state & (QStyle::State_Selected | QStyle::State_HasFocus);

    painter->save();
    painter->fillRect(rect, QColor(selected ? "#eef3ff" : "white"));
    painter->restore();

    const QPoint iconPoint = rect.topLeft() + QPoint(10, 10);
    painter->save();
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    painter->drawPixmap(iconPoint, icon.pixmap(QSize(kResultIconSize, kResultIconSize)));
    painter->restore();

    // The texts take the row's width beside the icon, so that a wider
    // window shows more of every line.
    const int width = qMax(0, rect.width() - kResultTextLeft - kResultTextRightMargin);

    // Three lines in a 61-pixel row: each box is as high as its font needs.
    const QRect nameRect(iconPoint + QPoint(46, -5), QSize(width, 20));
    painter->save();
    painter->setPen(QColor("black"));
    const QFont nameFont = fontWithPixelSize(painter->font(), 14);
    painter->setFont(nameFont);
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignTop,
                      fitTextToWidth(hit.name, nameFont, width));
    painter->restore();

    const QFont smallFont = fontWithPixelSize(painter->font(), 11);
    const QRect locationRect(nameRect.bottomLeft() + QPoint(0, 2), QSize(width, 16));
    painter->save();
    painter->setPen(QColor("#959595"));
    painter->setFont(smallFont);
    painter->drawText(locationRect, Qt::AlignLeft | Qt::AlignTop,
                      fitTextToWidth(searchHitLocation(hit), smallFont, width));
    painter->restore();

    const QRect detailRect(locationRect.bottomLeft() + QPoint(0, 2), QSize(width, 16));
    const QString detail = readableFileSize(hit.size) + QStringLiteral("  ")
                           + readableTime(hit.lastModified, false);
    painter->save();
    painter->setPen(QColor("#959595"));
    painter->setFont(smallFont);
    painter->drawText(detailRect, Qt::AlignLeft | Qt::AlignTop,
                      fitTextToWidth(detail, smallFont, width));
    painter->restore();

    painter->save();
    painter->setPen(QPen(QColor("#DFDFE5"), 1, Qt::SolidLine));
    // The rule lies on the row's last pixel line.
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->restore();
}
