/*
 * Lists the paths an activity changed and turns user actions on them into open requests. A double
 * click, Enter, or the context menu's "Open" emits openFileRequested for an entry that is not
 * deleted. "Open parent folder" emits openFolderRequested with the entry's folder. The context
 * menu remembers the row it was opened on, for its two actions. The delegate paints each
 * fixed-height row as a coloured sign and the path, with renamed entries shown as "old -> new".
 */
#include "event-details-view.h"

#include "event-details-model.h"
#include "icon-font.h"
#include "paint-helpers.h"
#include "plain-tool-tip.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>

EventDetailsListView::EventDetailsListView(const LumvEvent &event, QWidget *parent)
    : QListView(parent), m_event(event), m_menu(new QMenu(this))
{
    // The delegate is parented to this view because its paint() reads the parent's width for the
    // text.
    setItemDelegate(new EventDetailsFileItemDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAccessibleName(tr("Changed files and folders"));
    connect(this, &QAbstractItemView::doubleClicked, this,
            &EventDetailsListView::onItemDoubleClicked);
    // One menu and its two actions are built once and reused for every popup; only the remembered
    // row and Open's enabled state change.
    m_openAction = m_menu->addAction(tr("&Open"));
    connect(m_openAction, &QAction::triggered, this, &EventDetailsListView::onOpen);
    m_openParentAction = m_menu->addAction(tr("Open &parent folder"));
    connect(m_openParentAction, &QAction::triggered, this,
            &EventDetailsListView::onOpenInFileBrowser);
}

EventDetailsFileItem *EventDetailsListView::itemAt(const QModelIndex &index) const
{
    const auto *details = qobject_cast<const EventDetailsListModel *>(model());
    return details ? details->fileItemAt(index) : nullptr;
}

QString EventDetailsListView::parentFolder(const QString &path)
{
    // For example, "docs/a.txt" gives "docs", and "a.txt" at the top gives ".".
    return QFileInfo(path).path();
}

void EventDetailsListView::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu key names no place: the menu is the current entry's.
    const bool keyboard = event->reason() == QContextMenuEvent::Keyboard;
    // A click on empty space gives an invalid index, so no item is found and no menu opens.
    const QModelIndex index = keyboard ? currentIndex() : indexAt(event->pos());
    EventDetailsFileItem *item = itemAt(index);
    if (!item)
        return;
    m_contextItem = item;
    // Only Open depends on the kind; "Open parent folder" stays enabled even for a deleted entry.
    m_openAction->setEnabled(eventDetailsCanOpen(item->kind()));
    // The menu key has no pointer position, so the menu opens at the centre of the current row.
    const QPoint at = keyboard ? visualRect(index).center() : event->pos();
    m_menu->popup(viewport()->mapToGlobal(at));
}

void EventDetailsListView::keyPressEvent(QKeyEvent *event)
{
    // Enter on a current row acts like a double click; every other key keeps the list's normal
    // handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && currentIndex().isValid()) {
        onItemDoubleClicked(currentIndex());
        return;
    }
    QListView::keyPressEvent(event);
}

void EventDetailsListView::onItemDoubleClicked(const QModelIndex &index)
{
    EventDetailsFileItem *item = itemAt(index);
    if (!item || !eventDetailsCanOpen(item->kind()))
        return;
    // The library id comes from the activity, since every row belongs to the same commit.
    emit openFileRequested(m_event.repoId, item->path());
}

void EventDetailsListView::onOpen()
{
    // No kind check here: the disabled Open action is what keeps deleted entries out.
    if (m_contextItem)
        emit openFileRequested(m_event.repoId, m_contextItem->path());
}

void EventDetailsListView::onOpenInFileBrowser()
{
    if (m_contextItem)
        emit openFolderRequested(m_event.repoId, parentFolder(m_contextItem->path()));
}

EventDetailsFileItemDelegate::EventDetailsFileItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{ }

QSize EventDetailsFileItemDelegate::sizeHint(const QStyleOptionViewItem &option,
                                             const QModelIndex &index) const
{
    if (!index.isValid())
        return QStyledItemDelegate::sizeHint(option, index);
    // Every valid row is 30 pixels high, whatever its text.
    return QSize(300, 30);
}

bool EventDetailsFileItemDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                             const QStyleOptionViewItem &option,
                                             const QModelIndex &index)
{
    // Tool tips go to showPlainToolTip; other help events get the default handling.
    if (event->type() == QEvent::ToolTip)
        return showPlainToolTip(event, view, option.rect, index);
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

void EventDetailsFileItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    const QRect rect = option.rect;
    const bool highlighted = option.state & (QStyle::State_HasFocus | QStyle::State_Selected);
    painter->save();
    painter->fillRect(rect, QColor(highlighted ? "#eef3ff" : "white"));
    painter->restore();

    const auto *model = qobject_cast<const EventDetailsListModel *>(index.model());
    const EventDetailsFileItem *item = model ? model->fileItemAt(index) : nullptr;
    if (!item)
        return;
    const QColor color = eventDetailsColor(item->kind());

    painter->save();
    // The ratio is truncated to a whole number. At ratio 2 the sign is rendered at 24 by 24 device
    // pixels and drawn 12 logical pixels high.
    const int ratio = int(globalDevicePixelRatio());
    const QVariantMap options{{"color", color},
                              {"color-disabled", color},
                              {"color-active", color},
                              {"color-selected", color}};
    const QIcon sign = IconFont::instance()->icon(eventDetailsGlyph(item->kind()), options);
    QPixmap pixmap = sign.pixmap(QSize(12, 12) * ratio);
    if (!pixmap.isNull()) {
        pixmap = pixmap.scaledToHeight(12 * ratio, Qt::FastTransformation);
        pixmap.setDevicePixelRatio(ratio);
        // The sign's top sits 6 pixels above the row's middle, which centres a 12-pixel sign
        // vertically.
        painter->drawPixmap(rect.x() + 10, rect.y() + rect.height() / 2 - 6, pixmap);
    }
    painter->restore();

    const QWidget *view = qobject_cast<const QWidget *>(parent());
    // The text width follows the view rather than the row. For example, a 340-pixel view leaves
    // 300 pixels, starting at x + 27.
    const int width = (view ? view->width() : rect.width()) - 40;
    const QString text = item->kind() == FileRenamed
                                 ? item->oldPath() + QStringLiteral(" -> ") + item->path()
                                 : item->path();
    painter->save();
    painter->setPen(color);
    painter->setFont(fontWithPixelSize(painter->font(), 14));
    painter->drawText(QRect(rect.x() + 27, rect.y(), width, rect.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, fitTextToWidth(text, option.font, width));
    painter->restore();
}
