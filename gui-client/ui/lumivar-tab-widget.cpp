/*
 * The bar draws each tab itself: a centred icon on white, plus an underline and a focus frame for
 * the current tab, with a grey line along the bar's top. The icon paths are kept in two lists
 * parallel to the tab indexes. The widget puts the bar above a pane driven by a QStackedLayout.
 * The bar's currentChanged sets the stack's current index and is re-emitted as currentTabChanged,
 * so tabs and pages must be added in the same order.
 */
#include "lumivar-tab-widget.h"

#include <QIcon>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// Icon edge in pixels, drawn square.
const int kTabIconSize = 24;
// The tabs are drawn this much taller than the style sheet's 36 px, over
// the bar's bottom edge.
const int kTabExtension = 12;

} // namespace

LumivarTabBar::LumivarTabBar(QWidget *parent) : QTabBar(parent)
{
    // 48 = the style sheet's 36 px plus the 12 px extension.
    setMinimumSize(0, 48);
    setAccessibleName(tr("Tabs"));
    // TabFocus: Tab reaches the bar, a click does not focus it.
    setFocusPolicy(Qt::TabFocus);
}

void LumivarTabBar::addTab(const QString &text, const QString &icon, const QString &highlightedIcon)
{
    // The lists first: adding the first tab makes it current, which paints.
    m_icons.append(icon);
    m_highlightedIcons.append(highlightedIcon);
    const int index = QTabBar::addTab(text);
    // The title only becomes the tooltip; paintEvent never draws text.
    setTabToolTip(index, text);
}

void LumivarTabBar::removeTabAt(int index)
{
    // Out-of-range indexes are ignored, so the icon lists stay aligned with the tabs.
    if (index < 0 || index >= count())
        return;
    m_icons.removeAt(index);
    m_highlightedIcons.removeAt(index);
    removeTab(index);
}

void LumivarTabBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    for (int i = 0; i < count(); ++i) {
        QRect rect = tabRect(i);
        // A 36 px tab is filled 48 px tall.
        rect.setHeight(rect.height() + kTabExtension);
        painter.fillRect(rect, QColor("white"));

        // The icon is centred in the extended rect, 2 px low: for a height of 48, y = top + 12 +
        // 2.
        const int x = rect.left() + (rect.width() - kTabIconSize) / 2;
        const int y = rect.top() + (rect.height() - kTabIconSize) / 2 + 2;
        // value() gives an empty path for a missing index, and no icon is then drawn.
        const QString path = i == currentIndex() ? m_highlightedIcons.value(i) : m_icons.value(i);
        const QPixmap pixmap
                = QIcon(path).pixmap(QSize(kTabIconSize, kTabIconSize), QIcon::Normal, QIcon::Off);
        painter.drawPixmap(QRect(x, y, kTabIconSize, kTabIconSize), pixmap);

        if (i == currentIndex()) {
            // A 20 x 2 underline, centred, 28 px below the icon's top, which is 4 px under the 24
            // px icon.
            painter.fillRect(QRect(rect.left() + rect.width() / 2 - 10, y + 28, 20, 2),
                             QColor("#0000EE"));
            // Keyboard users see where the focus is.
            if (hasFocus()) {
                painter.save();
                painter.setPen(QPen(QColor("#0000EE"), 1, Qt::DotLine));
                painter.drawRect(QRect(x - 3, y - 3, kTabIconSize + 5, kTabIconSize + 5));
                painter.restore();
            }
        }
    }
    painter.save();
    painter.setPen(QPen(QColor("#DFDFE5"), 1, Qt::SolidLine));
    // Drawn after the tabs, so the separator lies over them across the whole bar.
    painter.drawLine(rect().topLeft(), rect().topRight());
    painter.restore();
}

LumivarTabWidget::LumivarTabWidget(QWidget *parent)
    : QWidget(parent), m_tabBar(new LumivarTabBar), m_pages(new QStackedLayout)
{
    // Zero margins and spacing keep the bar flush on the pane.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Expanding tabs stretch to fill the bar's width.
    m_tabBar->setExpanding(true);
    layout->addWidget(m_tabBar);

    auto *pane = new QWidget;
    // The object name lets style sheets address the pane.
    pane->setObjectName(QStringLiteral("pane"));
    m_pages->setContentsMargins(0, 0, 0, 0);
    pane->setLayout(m_pages);
    layout->addWidget(pane);

    connect(m_tabBar, &QTabBar::currentChanged, m_pages, &QStackedLayout::setCurrentIndex);
    connect(m_tabBar, &QTabBar::currentChanged, this, &LumivarTabWidget::currentTabChanged);
}

void LumivarTabWidget::addTab(QWidget *page, const QString &text, const QString &icon,
                              const QString &highlightedIcon)
{
    // The page first, so that the bar's change of the current tab finds it.
    m_pages->addWidget(page);
    // Adding the first tab makes it current and emits currentChanged(0), which the stack handles.
    m_tabBar->addTab(text, icon, highlightedIcon);
}

void LumivarTabWidget::removeTab(int index, QWidget *page)
{
    m_tabBar->removeTabAt(index);
    if (page && m_pages->indexOf(page) >= 0) {
        m_pages->removeWidget(page);
        // It stays the pane's child, hidden, until it is added again.
        page->hide();
    }
}

void LumivarTabWidget::adjustTabSize(int width)
{
    if (count() == 0)
        return;
    // A width of 600 with 3 tabs gives 199 px each. The style sheet set here cascades to the bar.
    setStyleSheet(QStringLiteral("QTabBar::tab { min-width: %1px; }").arg(width / count() - 1));
}

int LumivarTabWidget::currentIndex() const
{
    // Read from the page stack, which follows the bar.
    return m_pages->currentIndex();
}

int LumivarTabWidget::count() const
{
    return m_tabBar->count();
}
