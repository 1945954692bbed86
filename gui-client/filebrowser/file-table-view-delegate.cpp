/*
 * Paints each cell from the model's roles alone: background first, then per column. The name cell
 * adds a lock badge and a cached-copy status icon. The size cell shows a progress bar when the
 * hidden progress column holds text for that row, else the readable size.
 */
#include "file-table-view-delegate.h"

#include "file-row-painting.h"
#include "file-table-model.h"
#include "text-helpers.h"

#include <QIcon>
#include <QPainter>
#include <QProgressBar>

namespace {

constexpr int kBadgeSize = 16;
constexpr int kStatusIconSize = 16;

// Builds a throwaway progress bar on each paint and renders it into the painter: width at least
// 30, height half the cell minus 4 (16 for a 40-pixel row).
void drawProgressBar(QPainter *painter, const QRect &cell, const QSize &hint, int percent)
{
    QProgressBar bar;
    bar.setFixedSize(qMax(30, cell.width() - 8), cell.height() / 2 - 4);
    bar.setRange(0, 100);
    bar.setValue(percent);
    bar.setAlignment(Qt::AlignCenter);
    bar.setStyleSheet(QStringLiteral(
            "QProgressBar { border: 1px solid grey; border-radius: 2px; color: black; "
            "background-color: #fbfbfb; } QProgressBar::chunk { background-color: #f0f0f0; "
            "width: 1px; }"));
    painter->save();
    // Shifted down by a quarter of the hint minus one: 9 pixels for the 40-pixel rows; save and
    // restore undo the shift.
    painter->translate(cell.topLeft() + QPoint(0, hint.height() / 4 - 1));
    bar.render(painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    painter->restore();
}

} // namespace

// "45%" gives 45 and "45" also 45; "pending" fails toInt and gives 0.
int progressPercent(const QString &text)
{
    QString number = text;
    if (number.endsWith(QLatin1Char('%')))
        number.chop(1);
    bool ok = false;
    const int value = number.toInt(&ok);
    return ok ? value : 0;
}

FileTableViewDelegate::FileTableViewDelegate(QObject *parent) : QStyledItemDelegate(parent) { }

void FileTableViewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    const QRect cell = option.rect;
    paintRowBackground(painter, option, index);

    switch (index.column()) {
    case FileTableModel::NameColumn: {
        paintIconAndName(painter, option, index);
        painter->save();
        // 1 draws the user's own badge, 2 the other one; 0 draws no badge.
        const int lockState = index.data(LockStateRole).toInt();
        if (lockState != 0) {
            const QString badge
                    = lockState == 1 ? QStringLiteral("locked-by-me") : QStringLiteral("locked");
            painter->drawPixmap(
                    QRect(cell.topLeft() + QPoint(21, 16), QSize(kBadgeSize, kBadgeSize)),
                    QIcon(QStringLiteral(":/images/filebrowser/%1.png").arg(badge))
                            .pixmap(kBadgeSize, kBadgeSize));
        }
        const QVariant status = index.data(FileCacheStatusRole);
        // An invalid value means the file has no cached copy, so no icon is drawn.
        if (status.isValid())
            painter->drawPixmap(
                    QRect(cell.right() - 19, cell.center().y() - 8, kStatusIconSize,
                          kStatusIconSize),
                    syncStatusIcon(status.toInt()).pixmap(kStatusIconSize, kStatusIconSize));
        painter->restore();
        break;
    }
    case FileTableModel::MtimeColumn:
        paintDetailText(painter, cell, readableTime(index.data().toLongLong(), true));
        break;
    case FileTableModel::SizeColumn: {
        const QString progress
                = index.sibling(index.row(), FileTableModel::ProgressColumn).data().toString();
        if (!progress.isEmpty()) {
            drawProgressBar(painter, cell, index.data(Qt::SizeHintRole).toSize(),
                            progressPercent(progress));
            break;
        }
        const QString size = index.data().toString();
        // A folder's empty value draws nothing; otherwise the number is read again as an integer
        // to format it.
        paintDetailText(painter, cell,
                        size.isEmpty() ? size : readableFileSize(index.data().toLongLong()));
        break;
    }
    case FileTableModel::ModifierColumn:
        paintDetailText(painter, cell, index.data().toString());
        break;
    // Hidden column; its text is drawn as the size column's bar.
    case FileTableModel::ProgressColumn:
        break;
    default:
        qWarning("invalid item (row)");
        break;
    }
}
