/*
 * A label that plays a spinner animation scaled to 24 by 24. The movie runs only between the
 * view's show and hide events.
 */
#include "loading-view.h"

#include <QMovie>

LoadingView::LoadingView(QWidget *parent)
    : QLabel(parent),
      // An empty format: the image reader recognises the animation itself.
      m_movie(new QMovie(QStringLiteral(":/images/loading-spinner.gif"), QByteArray(), this))
{
    // Every frame is drawn at this size, whatever size the image file has.
    m_movie->setScaledSize(QSize(24, 24));
    setMovie(m_movie);
    setAlignment(Qt::AlignCenter);
    setAccessibleName(tr("Loading"));
}

void LoadingView::setTabStyle()
{
    setStyleSheet(QStringLiteral(
            "border: 0; margin: 0;border-top: 1px solid #DCDCDE;background-color: #F5F5F7;"));
}

void LoadingView::showEvent(QShowEvent *event)
{
    m_movie->start();
    QLabel::showEvent(event);
}

void LoadingView::hideEvent(QHideEvent *event)
{
    m_movie->stop();
    QLabel::hideEvent(event);
}
