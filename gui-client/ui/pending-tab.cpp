/*
 * Fills a placeholder tab with a centred, wrapping grey label on its stack, styled with a top
 * border and a light background.
 */
#include "pending-tab.h"

#include <QLabel>
#include <QStackedWidget>

PendingTab::PendingTab(const QString &text, QWidget *parent) : TabView(parent)
{
    auto *label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #888888;"));
    mStack->addWidget(label);
    mStack->setStyleSheet(QStringLiteral("border: 0; margin: 0;border-top: 1px solid "
                                         "#DCDCDE;background-color: #F5F5F7;"));
}
