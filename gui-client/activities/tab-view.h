/*
 * TabView: the base of every page of the main window's tabs (libraries,
 * starred files, activities, search).
 *
 * A page is a zero-margin vertical layout holding one stacked widget,
 * `mStack`, into which the page puts its own pages (loading, content,
 * signed out, ...) at fixed indices; a page may put more widgets above the
 * stack in the layout (a search bar at position 0).
 *
 *     class StarredFilesTab : public TabView {
 *         void refresh() override;        // reload now
 *         void startRefresh() override;   // the page became visible
 *         void stopRefresh() override;    // the page was hidden
 *     };
 *
 * The page's show event calls startRefresh and its hide event stopRefresh,
 * so periodic work runs only while the page can be seen (also when the
 * whole window goes to the tray). A subclass may replace the show handling.
 * GUI thread.
 */
#ifndef TV_CLIENT_TAB_VIEW_H
#define TV_CLIENT_TAB_VIEW_H

#include <QWidget>

class QLabel;
class QStackedWidget;

class TabView : public QWidget
{
    Q_OBJECT

public:
    explicit TabView(QWidget *parent = nullptr);

public slots:
    // Reloads the page's content now (account changes, the account row's
    // refresh, a new sort order).
    virtual void refresh() = 0;

public:
    virtual void startRefresh() = 0;
    virtual void stopRefresh() = 0;

protected:
    // A failure page for the stack: one centred label, "loadingFailedText",
    // reading `message`, a line break and `request` with %1 a "retry" link
    // that the keyboard reaches and that runs refresh(); its spoken name is
    // `message`. The label is returned in `label`.
    QWidget *makeFailurePage(const QString &message, const QString &request, QLabel **label);

    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

    QStackedWidget *mStack;
};

#endif
