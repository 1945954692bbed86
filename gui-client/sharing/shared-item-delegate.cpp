#include "shared-item-delegate.h"

#include "plain-tool-tip.h"
#include "shared-items-model.h"

#include <QComboBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

namespace {

const QColor kSelectedBackground("#F9E0C7");
const QColor kBackground("white");
const QColor kSeparatorLine("#f3f3f3");
const QColor kText("black");

} // namespace

SharedItemDelegate::SharedItemDelegate(QObject *parent) : QStyledItemDelegate(parent) { }

QWidget *SharedItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                          const QModelIndex &) const
{
    auto *combo = new QComboBox(parent);
    combo->addItem(tr("Read Write"));
    combo->addItem(tr("Read Only"));
    combo->insertSeparator(2);
    combo->addItem(tr("Remove Share"));
    combo->setAccessibleName(tr("Permission"));
    connect(combo, &QComboBox::currentIndexChanged, this,
            &SharedItemDelegate::oncurrentIndexChanged);
    // Arrow keys on a closed drop-down would commit every entry they pass,
    // "Remove Share" included; in the open list they only move the
    // highlight.
    QPointer<QComboBox> guard(combo);
    QTimer::singleShot(0, combo, [guard] {
        if (guard && guard->isVisible())
            guard->showPopup();
    });
    return combo;
}

void SharedItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *combo = static_cast<QComboBox *>(editor);
    const QSignalBlocker blocker(combo);
    combo->setCurrentIndex(index.data(Qt::EditRole).toInt());
}

void SharedItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                      const QModelIndex &index) const
{
    auto *combo = static_cast<QComboBox *>(editor);
    const int held = index.data(Qt::EditRole).toInt();
    // The view commits once more when the editor loses focus: a choice the
    // row already holds is no new edit, and must not meet a busy table.
    if (combo->currentIndex() == held)
        return;
    if (!model->setData(index, combo->currentIndex(), Qt::EditRole)) {
        // Refused (a request is still out): the editor shows the row again,
        // so that closing it later does not carry the refused choice out.
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(held);
    }
}

void SharedItemDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                              const QModelIndex &) const
{
    editor->setGeometry(option.rect);
}

bool SharedItemDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                   const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() == QEvent::ToolTip)
        return showPlainToolTip(event, view, option.rect, index);
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

void SharedItemDelegate::oncurrentIndexChanged()
{
    if (auto *editor = qobject_cast<QWidget *>(sender()))
        emit commitData(editor);
}

void SharedItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    const QRect rect = option.rect;
    const bool selected = option.state & QStyle::State_Selected;

    painter->save();
    painter->fillRect(rect, selected ? kSelectedBackground : kBackground);
    painter->setPen(QPen(kSeparatorLine, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());

    const QRect textRect(rect.topLeft() + QPoint(4, 4), index.data(Qt::SizeHintRole).toSize());
    painter->setPen(kText);
    const QVariant font = index.data(Qt::FontRole);
    painter->setFont(font.isValid() ? font.value<QFont>() : option.font);
    QRect drawn;
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString(), &drawn);

    // The arrow says the selected row's permission opens a drop-down. It
    // follows the text, not the whole column width, which would put it
    // outside the cell.
    if (selected && index.column() == 1) {
        const int height = rect.height();
        const int x = drawn.right() + 10;
        const int y = rect.bottom() - (height - (height - 8) / 2);
        QPainterPath arrow;
        arrow.moveTo(x, y);
        arrow.lineTo(x + 9, y);
        arrow.lineTo(x + 4, y + 7);
        arrow.closeSubpath();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->fillPath(arrow, kText);
    }
    painter->restore();
}
