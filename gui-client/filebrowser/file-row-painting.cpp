/*
 * Provides the painting and header helpers that the file tables share: row background and rules,
 * icon plus elided name, grey detail text, table setup and header data. Delegates call
 * paintRowBackground first and then one cell painter, so the cell content lands on the filled
 * background. Colours and geometry are fixed here, and the icon size is reduced by the device
 * pixel ratio.
 */
#include "file-row-painting.h"

#include "paint-helpers.h"

#include <QBrush>
#include <QHeaderView>
#include <QModelIndex>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QStyleOptionViewItem>
#include <QTableView>

namespace {

// kIconBox is the width of the icon column, and kMargin is the inset before that column. Together
// 28 + 2 × 4 gives the 36-pixel name offset used below.
constexpr int kIconBox = 28;
constexpr int kMargin = 4;

const QPen &rulePen()
{
    // The pen is built once, on first use, and shared by every call.
    static const QPen pen(QBrush(QColor(QStringLiteral("#DFDFE5"))), 1, Qt::SolidLine,
                          Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

} // namespace

void paintRowBackground(QPainter *painter, const QStyleOptionViewItem &option,
                        const QModelIndex &index)
{
    const QRect cell = option.rect;
    painter->save();
    painter->fillRect(cell,
                      QColor((option.state & QStyle::State_Selected) ? QStringLiteral("#eef3ff")
                                                                     : QStringLiteral("white")));
    painter->setPen(rulePen());
    // Every cell draws its own bottom rule, so only row 0 also needs a top rule; neighbouring rows
    // never draw a line twice.
    if (index.row() == 0)
        painter->drawLine(cell.topLeft(), cell.topRight());
    painter->drawLine(cell.bottomLeft(), cell.bottomRight());
    painter->restore();
}

void paintIconAndName(QPainter *painter, const QStyleOptionViewItem &option,
                      const QModelIndex &index)
{
    const QRect cell = option.rect;
    const QSize hint = index.data(Qt::SizeHintRole).toSize();
    const QPixmap icon = index.data(Qt::DecorationRole).value<QPixmap>();
    const double ratio = globalDevicePixelRatio();
    // Pixmap pixels are divided by the ratio to get layout pixels, then clamped. A 48-pixel icon
    // at ratio 2 becomes 24, centred at x (28 − 24) / 2 + 4 = 6, and with a 40-pixel hint at y (40
    // − 24) / 2 − 2 = 6.
    const int width = qMin(kIconBox, int(icon.width() / ratio));
    const int height = qMin(hint.height(), int(icon.height() / ratio));
    const QRect iconRect(
            cell.topLeft()
                    + QPoint((kIconBox - width) / 2 + kMargin, (hint.height() - height) / 2 - 2),
            QSize(width, height));
    const QRect nameRect(cell.topLeft() + QPoint(36, -2), QSize(cell.width() - 32, cell.height()));

    painter->save();
    painter->drawPixmap(iconRect, icon);
    painter->setPen(QColor(QStringLiteral("black")));
    painter->setFont(QFont());
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      fitTextToWidth(index.data(Qt::DisplayRole).toString(), option.font,
                                     nameRect.width() - 26));
    painter->restore();
}

void paintDetailText(QPainter *painter, const QRect &cell, const QString &text)
{
    painter->save();
    painter->setPen(QColor(QStringLiteral("#959595")));
    painter->setFont(QFont());
    // The text starts 9 pixels in and 2 pixels up, in the same way the name is raised.
    painter->drawText(cell.adjusted(9, -2, -1, 0),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();
}

void setUpFileTable(QTableView *view)
{
    view->verticalHeader()->hide();
    // Rows are 40 pixels tall. Whole-row selection with extended mode allows several rows to be
    // chosen, which the single-row menu check relies on.
    view->verticalHeader()->setDefaultSectionSize(40);
    QHeaderView *header = view->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    header->setHighlightSections(false);
    header->setSortIndicatorShown(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view->setGridStyle(Qt::NoPen);
    view->setShowGrid(false);
    view->setContentsMargins(0, 0, 0, 0);
    view->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setMouseTracking(true);
}

QVariant fileTableHeaderData(const QStringList &titles, int section, Qt::Orientation orientation,
                             int role)
{
    if (orientation == Qt::Vertical)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        // A section outside the titles list gives no text instead of going out of range.
        return section >= 0 && section < titles.size() ? QVariant(titles.at(section)) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::FontRole: {
        QFont font;
        font.setPixelSize(12);
        return font;
    }
    case Qt::ForegroundRole:
        return QBrush(QColor(QStringLiteral("#959595")));
    default:
        return QVariant();
    }
}
