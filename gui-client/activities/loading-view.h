/*
 * LoadingView: a centred 24 x 24 spinner for a page that waits for the
 * server (the activities tab, the details of an activity, the load-more
 * row; later the search and starred tabs).
 *
 *     auto *loading = new LoadingView;
 *     loading->setTabStyle();          // a whole page of a main-window tab
 *     stack->insertWidget(0, loading);
 *
 * The animation runs only while the view is visible: showing it starts the
 * movie, hiding it (a page switch, a closed window) stops it, so hidden
 * spinners cost nothing. GUI thread.
 */
#ifndef TV_CLIENT_LOADING_VIEW_H
#define TV_CLIENT_LOADING_VIEW_H

#include <QLabel>

class QMovie;

class LoadingView : public QLabel
{
    Q_OBJECT

public:
    explicit LoadingView(QWidget *parent = nullptr);

    // The light grey page with a thin top rule of the main window's tabs.
    void setTabStyle();

    QMovie *movie() const { return m_movie; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QMovie *m_movie;
};

#endif
