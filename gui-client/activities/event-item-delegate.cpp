/*
 * Paints one activity row from the event the model holds at the index; rows without an event are
 * skipped. Inside a save and restore of the view's painter it draws, in order: the background, a
 * round avatar, the author, the changed object, the time, the description and the library name. A
 * separator line closes the row. Widths are worked out from the row width, and the description's
 * unused width is handed on to the library name.
 */
#include "event-item-delegate.h"

#include "avatar-service.h"
#include "events-list-model.h"
#include "paint-helpers.h"
#include "text-helpers.h"

#include <QPainter>
#include <QStandardItemModel>

namespace {

// sizeHint gives every row this height.
const int kRowHeight = 80;
// The avatar's size in logical pixels; it is scaled by the device pixel ratio when drawn.
const int kAvatarSize = 40;

// `source` cut to a disc of `size` device pixels.
QImage roundAvatar(const QImage &source, int size)
{
    // A transparent image with a white disc. SourceIn then keeps the source only inside the disc,
    // and a null source leaves a plain white disc.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(0, 0, size, size);
    if (!source.isNull()) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.drawImage(QRect(0, 0, size, size), source);
    }
    return image;
}

} // namespace

EventItemDelegate::EventItemDelegate(AvatarService *avatars, QObject *parent)
    : QStyledItemDelegate(parent), m_avatars(avatars)
{ }

QSize EventItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The width follows the row the view offers; only the height is fixed.
    return QSize(option.rect.width(), kRowHeight);
}

void EventItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    const auto *model = qobject_cast<const EventsListModel *>(index.model());
    const LumvEvent *event = model ? model->eventAt(index) : nullptr;
    // A row without an event, such as the placeholder, gets nothing painted, not even a
    // background.
    if (!event)
        return;
    const QRect rect = option.rect;
    const int x = rect.x();
    const int y = rect.y();
    const int width = rect.width();
    const bool highlighted = option.state & (QStyle::State_HasFocus | QStyle::State_Selected);

    // The view's own painter state is left as it was.
    painter->save();
    painter->fillRect(rect, QColor(highlighted ? "#eef3ff" : "white"));
    painter->setRenderHint(QPainter::Antialiasing);

    // Avatar.
    painter->save();
    const double ratio = globalDevicePixelRatio();
    // At ratio 2 the image is 80 device pixels wide and is drawn 40 logical pixels wide at x + 10,
    // y + 10.
    const int size = int(kAvatarSize * ratio);
    QImage source;
    if (!event->anonymous && m_avatars)
        source = m_avatars->getAvatarByEmail(event->author);
    QImage avatar = roundAvatar(source, size);
    avatar.setDevicePixelRatio(ratio);
    painter->drawImage(QPoint(x + 10, y + 10), avatar);
    painter->restore();

    const QFont timeFont = fontWithPixelSize(painter->font(), 13);
    const QFont authorFont = fontWithPixelSize(painter->font(), 16);
    const QFont objectFont = fontWithPixelSize(painter->font(), 13);
    const QFont descFont = fontWithPixelSize(painter->font(), 13);
    const QFont repoFont = timeFont;

    const QString object = event->desc;
    const int objectWidth = textWidth(object, objectFont);
    const QString time = readableTime(event->timestamp, false);
    const int timeWidth = qMin(100, textWidth(time, timeFont));
    // The author gets the room left by the object, the time and 90 pixels of margins. For example,
    // a 600-pixel row with a 120-pixel object and an 80-pixel time allows at most 310 pixels; a
    // shorter nick keeps its own width.
    const int authorWidth
            = qMin(width - objectWidth - timeWidth - 90, textWidth(event->nick, authorFont));

    // Author.
    QRect authorBox;
    painter->save();
    painter->setPen(Qt::black);
    painter->setFont(authorFont);
    // authorBox receives the drawn text's bounds; the description starts 3 pixels below it.
    painter->drawText(QRect(x + 60, y + 10, authorWidth, 30), Qt::AlignLeft | Qt::AlignTop,
                      fitTextToWidth(event->nick, option.font, authorWidth), &authorBox);
    painter->restore();

    // What changed.
    painter->save();
    painter->setPen(QColor("#0000EE"));
    painter->setFont(objectFont);
    // The object starts 10 pixels after the author's space, because the author starts at x + 60.
    painter->drawText(QRect(x + 70 + authorWidth, y + 13, objectWidth + 8, 18), Qt::AlignCenter,
                      fitTextToWidth(object, option.font, objectWidth));
    painter->restore();

    // When.
    painter->save();
    painter->setPen(QColor("#959595"));
    painter->setFont(timeFont);
    painter->drawText(QRect(rect.right() - timeWidth - 10, y + 10, timeWidth, 30),
                      Qt::AlignRight | Qt::AlignTop, time);
    painter->restore();

    // What was done, on at most two lines.
    QString description = event->opDesc;
    // Newlines become spaces, so the wrap width alone decides the lines.
    description.replace(QLatin1Char('\n'), QLatin1Char(' '));
    int repoWidth = qMin(80, textWidth(event->repoName, repoFont));
    const int descWidth = width - repoWidth - 80;
    // Twice one line's height gives room for two lines. Fitting to twice the width trims the text
    // to about two lines' worth.
    const int descHeight = 2 * textHeight(description, descFont);
    QRect descBox;
    painter->save();
    painter->setPen(Qt::black);
    painter->setFont(descFont);
    painter->drawText(QRect(authorBox.left(), authorBox.bottom() + 3, descWidth, descHeight),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere,
                      fitTextToWidth(description, descFont, 2 * descWidth), &descBox);
    painter->restore();

    // The library: it may use what the description left free.
    repoWidth += descWidth - descBox.width();
    painter->save();
    painter->setPen(Qt::black);
    painter->setFont(repoFont);
    painter->drawText(QRect(rect.right() - repoWidth - 10,
                            rect.bottom() - textHeight(event->repoName, repoFont) - 5, repoWidth,
                            30),
                      Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                      fitTextToWidth(event->repoName, repoFont, repoWidth));
    painter->restore();

    // Separator.
    painter->save();
    QPen pen(QColor("#DFDFE5"), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter->setPen(pen);
    // The line is drawn one pixel below the row's rectangle.
    painter->drawLine(QPoint(x, rect.bottom() + 1), QPoint(rect.right(), rect.bottom() + 1));
    painter->restore();
    // This restores the state saved before the background, so the view's painter is left as it
    // was.
    painter->restore();
}
