/*
 * Builds the sync errors window around a shared table model. A stack switches between the "No sync
 * errors." page and the table whenever the model resets. The view's delete failures raise a
 * message box, and its folder requests go through a replaceable opener. Showing the window clears
 * the store's per-library error marks and emits errorsSeen. Closing only hides it, so its creator
 * can reuse the same window.
 */
#include "sync-errors-dialog.h"

#include "desktop-helpers.h"
#include "message-boxes.h"
#include "sync-error-store.h"
#include "sync-errors-model.h"
#include "sync-errors-view.h"

#include <QCloseEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

SyncErrorsDialog::SyncErrorsDialog(SyncErrorsTableModel *model, SyncErrorStore *store,
                                   QWidget *parent)
    : QDialog(parent),
      m_model(model),
      m_store(store),
      m_view(new SyncErrorsTableView),
      m_stack(new QStackedWidget),
      m_emptyPage(new QWidget)
{
    setObjectName(QStringLiteral("SyncErrorsDialog"));
    setWindowTitle(tr("File Sync Errors"));
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    // The type bits and the help button are cleared, so the dialog becomes a top-level Qt::Window
    // with minimize, maximize and close buttons.
    Qt::WindowFlags flags = windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowType_Mask;
    flags |= Qt::Window | Qt::WindowSystemMenuHint | Qt::CustomizeWindowHint
             | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
             | Qt::WindowCloseButtonHint;
    setWindowFlags(flags);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *mainWidget = new QWidget;
    mainWidget->setObjectName(QStringLiteral("mainWidget"));
    layout->addWidget(mainWidget);
    auto *mainLayout = new QVBoxLayout(mainWidget);
    mainLayout->setContentsMargins(1, 0, 1, 0);
    mainLayout->setSpacing(0);

    auto *emptyLayout = new QVBoxLayout(m_emptyPage);
    auto *emptyLabel = new QLabel(tr("No sync errors."));
    emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyLabel);

    m_view->setModel(m_model);
    m_stack->setContentsMargins(20, 20, 20, 0);
    // Index 0 is the empty page and 1 the table; onModelReset chooses between them by row count.
    m_stack->insertWidget(0, m_emptyPage);
    m_stack->insertWidget(1, m_view);
    mainLayout->addWidget(m_stack);

    // The stack keeps its bottom margin of 6 pixels, where a help link would
    // be: no page on the errors exists.
    mainLayout->addSpacing(6);

    // By default folders open through openUrl; setUrlOpener can replace this.
    m_opener = [](const QUrl &url) {
        openUrl(url);
    };
    connect(m_model, &QAbstractItemModel::modelReset, this, &SyncErrorsDialog::onModelReset);
    connect(m_view, &SyncErrorsTableView::deleteFailed, this,
            [] { showInformationBox(tr("Delete file sync error failed")); });
    connect(m_view, &SyncErrorsTableView::openFolderRequested, this,
            [this](const QString &folder) { m_opener(QUrl::fromLocalFile(folder)); });
    // Sets the starting page for whatever the model already holds, since no reset need come before
    // the window is shown.
    onModelReset();
}

void SyncErrorsDialog::setUrlOpener(std::function<void(const QUrl &)> opener)
{
    // A null opener restores the default, so m_opener is never empty when a folder request
    // arrives.
    m_opener = opener ? std::move(opener) : [](const QUrl &url) {
        openUrl(url);
    };
}

void SyncErrorsDialog::updateErrors()
{
    m_model->updateErrors();
}

void SyncErrorsDialog::onModelReset()
{
    // Only resets switch pages: the model changes its row count only inside a reset, so going
    // between zero and some rows always arrives here.
    m_stack->setCurrentIndex(m_model->rowCount() > 0 ? 1 : 0);
}

void SyncErrorsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The store may be null; errorsSeen is emitted either way.
    if (m_store)
        m_store->removeAllRepoSyncErrors();
    emit errorsSeen();
}

void SyncErrorsDialog::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the dialog alive, and hide takes it off screen so it can be shown
    // again.
    event->ignore();
    hide();
}
