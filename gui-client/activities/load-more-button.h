/*
 * LoadMoreButton: the "load more" row at the end of a paged list. One click
 * turns the button into a spinner and emits clicked() once; the widget
 * never turns back, each new page brings a new one.
 *
 *     auto *button = new LoadMoreButton;
 *     connect(button, &LoadMoreButton::clicked, this, &Tab::loadMore);
 *     view->setIndexWidget(model->loadMoreIndex(), button);   // the view owns it
 *
 * The owner removes the placeholder row when the next page arrives, which
 * deletes the widget with its spinner. GUI thread.
 */
#ifndef TV_CLIENT_LOAD_MORE_BUTTON_H
#define TV_CLIENT_LOAD_MORE_BUTTON_H

#include <QWidget>

class LoadingView;
class QHBoxLayout;
class QToolButton;

class LoadMoreButton : public QWidget
{
    Q_OBJECT

public:
    explicit LoadMoreButton(QWidget *parent = nullptr);

    QToolButton *button() const { return m_button; }
    LoadingView *loadingView() const { return m_loadingView; }

signals:
    // Emitted once, when the user asked for the next page.
    void clicked();

public slots:
    void onBtnClicked();

private:
    QHBoxLayout *m_layout;
    QToolButton *m_button;
    bool m_clicked = false;
    // A child from the start (hidden), so it goes with the widget whether
    // or not it was ever shown.
    LoadingView *m_loadingView;
};

#endif
