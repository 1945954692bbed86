/*
 * PendingTab: a tab page whose view is not built yet (starred files,
 * search). It shows a short line saying what the tab will
 * hold, and its refresh, start and stop do nothing; reset (the search
 * tab's) likewise.
 *
 *     auto *starred = new PendingTab(tr("Your starred files will be listed here."));
 *
 * GUI thread.
 */
#ifndef TV_CLIENT_PENDING_TAB_H
#define TV_CLIENT_PENDING_TAB_H

#include "tab-view.h"

class PendingTab : public TabView
{
    Q_OBJECT

public:
    explicit PendingTab(const QString &text, QWidget *parent = nullptr);

    void refresh() override { }
    void startRefresh() override { }
    void stopRefresh() override { }
    void reset() { }
};

#endif
