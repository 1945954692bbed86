#include "tab-view.h"

#include <QStackedWidget>
#include <QVBoxLayout>

TabView::TabView(QWidget *parent) : QWidget(parent), mStack(new QStackedWidget)
{
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    setLayout(layout);
    layout->addWidget(mStack);
}

void TabView::showEvent(QShowEvent *event)
{
    startRefresh();
    QWidget::showEvent(event);
}

void TabView::hideEvent(QHideEvent *event)
{
    stopRefresh();
    QWidget::hideEvent(event);
}
