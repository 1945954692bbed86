/*
 * A one-shot load-more row. The first click hides the button, puts the spinner in its place in the
 * layout, and emits clicked. m_clicked keeps any later click from emitting again.
 */
#include "load-more-button.h"

#include "loading-view.h"

#include <QHBoxLayout>
#include <QToolButton>

LoadMoreButton::LoadMoreButton(QWidget *parent)
    : QWidget(parent),
      m_layout(new QHBoxLayout(this)),
      m_button(new QToolButton),
      m_loadingView(new LoadingView(this))
{
    setAutoFillBackground(true);
    m_button->setObjectName(QStringLiteral("loadMoreBtn"));
    m_button->setText(tr("load more"));
    m_button->setAccessibleName(tr("Load more"));
    m_layout->addWidget(m_button, 0, Qt::AlignCenter);
    m_loadingView->hide();
    connect(m_button, &QToolButton::clicked, this, &LoadMoreButton::onBtnClicked);
}

void LoadMoreButton::onBtnClicked()
{
    if (m_clicked)
        return;
    m_clicked = true;
    m_button->hide();
    // Added to the layout only now, so before the click the hidden spinner takes no space.
    m_layout->addWidget(m_loadingView, 0, Qt::AlignCenter);
    m_loadingView->show();
    emit clicked();
}
