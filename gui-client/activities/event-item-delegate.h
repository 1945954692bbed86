/*
 * EventItemDelegate: paints one 80-pixel activity row: the author's round
 * avatar, the author's name, the name of what changed (blue), how long
 * ago, what was done (at most two lines) and the library's name, with a
 * thin rule below. The placeholder row is not painted; its load-more
 * button covers it.
 *
 *     view->setItemDelegate(new EventItemDelegate(avatars, view));
 *
 * Avatars come from the AvatarService on every paint (it answers from its
 * memory, with a default picture until the real one arrived); an anonymous
 * author is a plain white disc. GUI thread.
 */
#ifndef TV_CLIENT_EVENT_ITEM_DELEGATE_H
#define TV_CLIENT_EVENT_ITEM_DELEGATE_H

#include <QStyledItemDelegate>

class AvatarService;

class EventItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // `avatars` may be null (no pictures: white discs).
    explicit EventItemDelegate(AvatarService *avatars, QObject *parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

private:
    AvatarService *m_avatars;
};

#endif
