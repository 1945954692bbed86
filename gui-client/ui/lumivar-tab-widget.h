/*
 * The main panel's tabs:
 *
 *   LumivarTabBar     a tab bar that paints each tab as an icon (the
 *                     highlighted icon and a #0000EE underline for the
 *                     current tab); a tab's title is its tooltip and what
 *                     screen readers say, never drawn;
 *   LumivarTabWidget  that bar above a stack of pages; tabs come and go
 *                     at run time and share the panel's width.
 *
 *     auto *tabs = new LumivarTabWidget;
 *     tabs->addTab(reposTab, tr("Libraries"), ":/images/tabs/library-normal.png",
 *                  ":/images/tabs/highlighted/library-orange.png");
 *     connect(tabs, &LumivarTabWidget::currentTabChanged, ...);
 *     tabs->adjustTabSize(width());          // on every resize
 *
 * The bar keeps each tab's two icon paths with the tab, so removing tabs
 * and adding others keeps every tab's own icons. The bar takes the
 * keyboard focus and moves between tabs with the arrow keys. GUI thread.
 */
#ifndef TV_CLIENT_LUMIVAR_TAB_WIDGET_H
#define TV_CLIENT_LUMIVAR_TAB_WIDGET_H

#include <QStringList>
#include <QTabBar>
#include <QWidget>

class QStackedLayout;

class LumivarTabBar : public QTabBar
{
    Q_OBJECT

public:
    explicit LumivarTabBar(QWidget *parent = nullptr);

    // Adds a tab titled `text` (also its tooltip) drawn with the icon at
    // `icon`, or `highlightedIcon` while it is the current tab.
    void addTab(const QString &text, const QString &icon, const QString &highlightedIcon);
    // Removes the tab at `index` with its icons; nothing for no such tab.
    void removeTabAt(int index);

    // The icon paths of tab `index` (empty for no such tab).
    QString normalIcon(int index) const { return m_icons.value(index); }
    QString highlightedIcon(int index) const { return m_highlightedIcons.value(index); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList m_icons;
    QStringList m_highlightedIcons;
};

class LumivarTabWidget : public QWidget
{
    Q_OBJECT

public:
    explicit LumivarTabWidget(QWidget *parent = nullptr);

    // Adds a tab (LumivarTabBar::addTab) and `page` as its page.
    void addTab(QWidget *page, const QString &text, const QString &icon,
                const QString &highlightedIcon);
    // Removes the tab at `index` and `page` from the pages; the page is not
    // deleted and may be added again. A missing tab or page is ignored.
    void removeTab(int index, QWidget *page);
    // Spreads `width` pixels over the tabs: each at least width / count - 1.
    void adjustTabSize(int width);

    int currentIndex() const;
    int count() const;
    LumivarTabBar *tabBar() const { return m_tabBar; }

signals:
    // Emitted when another tab became the current one, with its index.
    void currentTabChanged(int index);

private:
    LumivarTabBar *m_tabBar;
    QStackedLayout *m_pages;
};

#endif
