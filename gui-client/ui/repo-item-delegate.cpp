/*
 * Paints the rows of the library tree. Library rows get an icon, name, detail and suffix texts and
 * a sync-status icon. Category rows get an arrow, a name and a synced/total count. getItem maps a
 * view index through any chain of proxies to the QStandardItem behind it, and each entry point
 * picks library or category painting by the item's type, falling back to the base delegate
 * otherwise. Sync errors, the auto-sync setting and parent library names come from RepoRowSources
 * when one is given. The delegate also remembers the last icon name per library and the current
 * drop target, both of which painting reads.
 */
#include "repo-item-delegate.h"

#include "icon-font.h"
#include "paint-helpers.h"
#include "repo-row-sources.h"
#include "repo-row-texts.h"
#include "repo-tree-items.h"
#include "repo-tree-model.h"

#include <QAbstractProxyModel>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeView>

namespace {

// The fixed size every library row reports, whatever its texts.
constexpr int kRepoRowWidth = 270;
constexpr int kRepoRowHeight = 50;

const QColor kSelectedBackground("#eef3ff");
const QColor kDropBackground("#EFEEEE");
const QColor kBackground("white");
const QColor kNameColor("black");
const QColor kDetailColor("#959595");
const QColor kArrowColor("#BBB");
const QColor kCategoryNameColor("#747474");
const QColor kCountColor("#AAAAAA");

// Left, top and word-wrapped: the flags drawText uses unless a caller passes its own.
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

// Draws `text` in `rect` and makes `rect` the rectangle the text took.
void drawText(QPainter *painter, QRect *rect, const QString &text, const QFont &font,
              const QColor &colour, int flags = kTextFlags)
{
    // The painter's font and pen are restored afterwards, so later drawing by callers is
    // unaffected.
    painter->save();
    painter->setFont(font);
    painter->setPen(colour);
    QRect drawn;
    // drawn receives the bounding rectangle of the text, which callers use to place the next text
    // below or beside it.
    painter->drawText(*rect, flags, text, &drawn);
    *rect = drawn;
    painter->restore();
}

void drawPixmap(QPainter *painter, const QRect &rect, const QPixmap &pixmap)
{
    painter->save();
    painter->drawPixmap(rect, pixmap);
    painter->restore();
}

RepoTreeModel *treeModelOf(const QStandardItem *item)
{
    // Null for a null item, or for an item whose model is not a RepoTreeModel.
    return item ? qobject_cast<RepoTreeModel *>(item->model()) : nullptr;
}

} // namespace

RepoItemDelegate::RepoItemDelegate(QTreeView *view, RepoRowSources *sources)
    : QStyledItemDelegate(view), m_view(view), m_sources(sources)
{ }

RepoItemDelegate::~RepoItemDelegate() = default;

QStandardItem *RepoItemDelegate::getItem(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    QModelIndex source = index;
    const QAbstractItemModel *model = index.model();
    // Each proxy in the chain is unwrapped, so an index of the filter proxy becomes an index in
    // the underlying item model.
    while (auto *proxy = qobject_cast<const QAbstractProxyModel *>(model)) {
        source = proxy->mapToSource(source);
        model = proxy->sourceModel();
    }
    auto *items = qobject_cast<const QStandardItemModel *>(model);
    QStandardItem *item = items ? items->itemFromIndex(source) : nullptr;
    // Only library and category items are returned; any other row gets the base delegate's
    // painting and size.
    if (item && (item->type() == RepoItemType || item->type() == RepoCategoryType))
        return item;
    return nullptr;
}

void RepoItemDelegate::setDropTarget(const QModelIndex &index)
{
    // Stored for paintRepoItem, which compares it with each painted index; an invalid index means
    // no row is highlighted.
    m_dropTarget = index;
}

void RepoItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    QStandardItem *item = getItem(index);
    if (!item) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    if (item->type() == RepoItemType)
        paintRepoItem(painter, option, index, static_cast<RepoItem *>(item));
    else
        paintRepoCategoryItem(painter, option, index, static_cast<RepoCategoryItem *>(item));
    // Called for every painted row; paintStickyHeader acts only on the row that covers the view's
    // top-left corner.
    paintStickyHeader(painter, option);
}

void RepoItemDelegate::paintStickyHeader(QPainter *painter,
                                         const QStyleOptionViewItem &option) const
{
    // Only the row whose rectangle contains (0,0) draws the header, so just one row draws it.
    if (!m_view || !option.rect.contains(QPoint(0, 0)))
        return;
    const QModelIndex top = m_view->indexAt(QPoint(0, 0));
    const QModelIndex parent = top.parent();
    // A top-level row, such as a category itself, has an invalid parent and needs no header.
    if (!parent.isValid())
        return;
    QStandardItem *item = getItem(parent);
    if (!item || item->type() != RepoCategoryType)
        return;
    auto *category = static_cast<RepoCategoryItem *>(item);
    QStyleOptionViewItem header(option);
    // The parent category is painted over the top of that row at the category's own height,
    // keeping its name in view while its libraries scroll beneath it.
    header.rect = QRect(0, 0, option.rect.width(),
                        sizeHintForRepoCategoryItem(option, category).height());
    paintRepoCategoryItem(painter, header, parent, category);
}

QSize RepoItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStandardItem *item = getItem(index);
    if (!item)
        return QStyledItemDelegate::sizeHint(option, index);
    if (item->type() == RepoItemType)
        return QSize(kRepoRowWidth, kRepoRowHeight);
    return sizeHintForRepoCategoryItem(option, static_cast<RepoCategoryItem *>(item));
}

QSize RepoItemDelegate::sizeHintForRepoCategoryItem(const QStyleOptionViewItem &option,
                                                    const RepoCategoryItem *item) const
{
    const QFont font = fontWithPixelSize(option.font, 14);
    const QSize text = QFontMetrics(font).size(Qt::TextSingleLine, item->name());
    // Example: a name 100 px wide and 17 px high gives 405+20 by 20+20, that is 425x40. The width
    // adds at most 20 px, and any name under 20 px high still gives 40.
    const QSize size(405 + qMin(text.width(), 20), 20 + qMax(text.height(), 20));
    // Computing the hint also tells the model the category row height, each time it is asked.
    if (RepoTreeModel *model = treeModelOf(item))
        model->setCategoryRowHeight(size.height());
    return size;
}

QString RepoItemDelegate::getSyncStatusIcon(const RepoItem *item, int syncError) const
{
    const LocalRepo &local = item->localRepo();
    // Without sources, auto sync counts as on.
    const bool autoSync = m_sources ? m_sources->autoSync() : true;
    const QString name
            = syncStatusIconName(local, autoSync, syncError, m_lastIconNames.value(local.id));
    m_lastIconNames.insert(local.id, name);
    return QStringLiteral(":/images/sync/%1.png").arg(name);
}

void RepoItemDelegate::paintRepoItem(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index, const RepoItem *item) const
{
    const QRect r = option.rect;
    // Rows below the top level are indented 25 px.
    const int indent = item->level() > 0 ? 25 : 0;
    // Texts get the row width minus 95 px and the indent; a 400 px row at level 1 leaves 280 px.
    const int width = r.width() - 95 - indent;
    const ServerRepo &repo = item->repo();
    const bool synced = item->localRepo().isValid();
    // -1 is passed when the library is not synced here or when no sources are given.
    const int syncError = synced && m_sources ? m_sources->repoSyncError(repo.id) : -1;

    QColor background = kBackground;
    // Focus or selection wins over the drop highlight.
    if (option.state & (QStyle::State_HasFocus | QStyle::State_Selected))
        background = kSelectedBackground;
    else if (m_dropTarget.isValid() && m_dropTarget == index)
        background = kDropBackground;
    painter->save();
    painter->fillRect(r, background);
    painter->restore();

    const QRect iconRect(r.topLeft() + QPoint(indent + 18, 13), QSize(24, 24));
    drawPixmap(painter, iconRect, repo.getPixmap(24));

    const QFont nameFont = fontWithPixelSize(painter->font(), 14);
    // The name starts 34 px right of the icon and 9 px above its top, which puts it 4 px below the
    // row's top.
    QRect nameRect(iconRect.topLeft() + QPoint(34, -9),
                   QSize(width, textHeight(repo.name, nameFont)));
    drawText(painter, &nameRect, fitTextToWidth(repo.name, nameFont, width), nameFont, kNameColor);

    const QFont detailFont = fontWithPixelSize(painter->font(), 10);
    const QString detail = repoDetailText(*item, syncError);
    // Placed 5 px below the rectangle the name actually took, which drawText stored in nameRect.
    QRect detailRect(nameRect.bottomLeft() + QPoint(0, 5),
                     QSize(width, textHeight(detail, detailFont)));
    drawText(painter, &detailRect, fitTextToWidth(detail, detailFont, width), detailFont,
             kDetailColor);

    bool sharedCategory = false;
    // Whether the library sits under the shared category is passed on to repoSuffixText.
    if (auto *parent = item->parent(); parent && parent->type() == RepoCategoryType)
        sharedCategory = static_cast<RepoCategoryItem *>(parent)->categoryIndex()
                         == RepoTreeModel::SharedIndex;
    // A parent library's name is looked up only for subfolders, and only when sources are given.
    const QString parentName = repo.isSubfolder() && m_sources
                                       ? m_sources->libraryName(repo.parentRepoId)
                                       : QString();
    const QString suffix = repoSuffixText(*item, parentName, sharedCategory);
    if (!suffix.isEmpty()) {
        // The suffix starts where the detail text ended and runs to 40 px short of the row's right
        // edge, never narrower than 3 px.
        const int suffixWidth = qMax(3, r.topRight().x() - 40 - detailRect.topRight().x());
        QRect suffixRect(detailRect.topRight(), QSize(suffixWidth, textHeight(suffix, detailFont)));
        drawText(painter, &suffixRect, fitTextToWidth(suffix, detailFont, suffixWidth), detailFont,
                 kDetailColor);
    }

    // The 16 px status icon sits 41 px in from the right edge, centred vertically.
    const QRect statusRect(r.topRight().x() - 41, r.center().y() - 8, 16, 16);
    const double ratio = globalDevicePixelRatio();
    // Rendered at the device pixel ratio so the icon has enough pixels on high-density screens.
    QPixmap status = QIcon(getSyncStatusIcon(item, syncError)).pixmap(QSize(16, 16), ratio);
    drawPixmap(painter, statusRect, status);
}

void RepoItemDelegate::paintRepoCategoryItem(QPainter *painter, const QStyleOptionViewItem &option,
                                             const QModelIndex &index,
                                             const RepoCategoryItem *item) const
{
    const QRect r = option.rect;
    const int indent = item->level() > 0 ? 25 : 0;
    const QFont font = fontWithPixelSize(option.font, 14);
    // Half the amount by which the name is taller than 20 px. For a 24 px name this gives 2, which
    // moves the 20 px arrow down so its centre lines up with the name's centre.
    const int offset = (textHeight(item->name(), font) - 20) / 2;

    painter->save();
    painter->fillRect(r, kBackground);
    painter->restore();

    const QRect arrowRect(r.topLeft() + QPoint(indent + 20, offset + 10), QSize(20, 20));
    // Without a view, the arrow is drawn as collapsed.
    const bool expanded = m_view && m_view->isExpanded(index);
    // With no icon font instance no arrow is drawn, and the name keeps its place.
    if (IconFont *iconFont = IconFont::instance()) {
        const QVariantMap colours{{QStringLiteral("color"), kArrowColor},
                                  {QStringLiteral("color-disabled"), kArrowColor},
                                  {QStringLiteral("color-active"), kArrowColor},
                                  {QStringLiteral("color-selected"), kArrowColor}};
        // One glyph marks an expanded category and another a collapsed one, in the same colour for
        // every state.
        const QIcon arrow = iconFont->icon(expanded ? 0xF107 : 0xF105, colours);
        drawPixmap(painter, arrowRect, arrow.pixmap(QSize(20, 20), globalDevicePixelRatio()));
    }

    RepoTreeModel::CategoryCounts counts;
    // Outside a RepoTreeModel only the matched count is known; it becomes the total, and the
    // synced count keeps its default.
    if (RepoTreeModel *model = treeModelOf(item))
        counts = model->categoryCounts(item);
    else
        counts.total = item->matchedReposCount();
    const QString count = QStringLiteral("%1/%2").arg(counts.synced).arg(counts.total);
    const int countWidth = textWidth(count, font);

    QRect nameRect(arrowRect.topRight() + QPoint(13, -offset),
                   r.bottomRight() - QPoint(countWidth + 22, 10));
    drawText(painter, &nameRect, fitTextToWidth(item->name(), font, nameRect.width()), font,
             kCategoryNameColor);
    // The count is placed countWidth + 20 px in from the right edge, on the top line the name
    // actually took.
    QRect countRect(QPoint(r.topRight().x() - countWidth - 20, nameRect.top()),
                    r.bottomRight() - QPoint(20, 10));
    drawText(painter, &countRect, count, font, kCountColor, Qt::AlignLeft | Qt::AlignTop);
}

void RepoItemDelegate::showRepoItemToolTip(const RepoItem *item, const QPoint &globalPos,
                                           QWidget *widget, const QRect &rect) const
{
    // Uses the same error lookup as paintRepoItem, so the tooltip and the row agree.
    const int syncError = item->localRepo().isValid() && m_sources
                                  ? m_sources->repoSyncError(item->repo().id)
                                  : -1;
    const QString text = repoToolTipText(*item, syncError);
    // An empty text hides any tooltip already shown. Other text is converted from plain text, so
    // it appears literally with its line breaks.
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(globalPos, Qt::convertFromPlainText(text), widget, rect);
}
