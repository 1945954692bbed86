/*
 * Base for tab pages: a zero-margin vertical layout around one stacked widget, show and hide
 * events forwarded to the subclass's startRefresh and stopRefresh, and a helper that builds a
 * failure page whose retry link calls refresh.
 */
#include "tab-view.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

TabView::TabView(QWidget *parent) : QWidget(parent), mStack(new QStackedWidget)
{
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    setLayout(layout);
    layout->addWidget(mStack);
}

QWidget *TabView::makeFailurePage(const QString &message, const QString &request, QLabel **label)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *text = new QLabel;
    const QString link
            = QStringLiteral("<a style=\"color:#777\" href=\"#\">%1</a>").arg(tr("retry"));
    text->setObjectName(QStringLiteral("loadingFailedText"));
    // `message` is escaped because the label shows rich text; `request` is not, because it carries
    // the link. E.g. a request of "%1 to try again" turns into a retry link followed by those
    // words.
    text->setText(message.toHtmlEscaped() + QStringLiteral("<br/>") + request.arg(link));
    text->setAlignment(Qt::AlignCenter);
    text->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    text->setAccessibleName(message);
    layout->addWidget(text);
    connect(text, &QLabel::linkActivated, this, &TabView::refresh);
    *label = text;
    return page;
}

void TabView::showEvent(QShowEvent *event)
{
    // Called before the base handler on every show, including when the whole window comes back.
    startRefresh();
    QWidget::showEvent(event);
}

void TabView::hideEvent(QHideEvent *event)
{
    stopRefresh();
    QWidget::hideEvent(event);
}
