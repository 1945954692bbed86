/*
 * Builds the download tasks window. A stacked widget switches between an empty-state page and the
 * CloneTasksTableView, which sits over a CloneTasksTableModel the dialog owns, above a Clear and a
 * Close button. After construction the model drives everything: its resets pick the page, its
 * taskCallFailed signal becomes a warning box, and Clear goes straight to its
 * clearSuccessfulTasks.
 */
#include "clone-tasks-dialog.h"

#include "clone-tasks-model.h"
#include "clone-tasks-view.h"
#include "message-boxes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

CloneTasksDialog::CloneTasksDialog(DaemonService *daemon, QWidget *parent)
    : QDialog(parent),
      m_emptyPage(new QWidget(this)),
      m_view(new CloneTasksTableView),
      m_model(new CloneTasksTableModel(daemon, this)),
      m_stack(new QStackedWidget),
      m_clearButton(new QPushButton(tr("Clear"))),
      m_closeButton(new QPushButton(tr("Close")))
{
    setObjectName(QStringLiteral("CloneTasksDialog"));
    setWindowTitle(tr("Download tasks"));
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    // Clears only the context-help button hint and keeps every other flag.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setMinimumSize(600, 300);

    auto *emptyLayout = new QVBoxLayout(m_emptyPage);
    auto *emptyLabel = new QLabel(tr("No download tasks right now."));
    emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyLabel);

    m_view->setModel(m_model);
    // Index 0 is the empty page and index 1 is the table; onModelReset relies on these positions.
    m_stack->insertWidget(0, m_emptyPage);
    m_stack->insertWidget(1, m_view);

    m_clearButton->setObjectName(QStringLiteral("mClearBtn"));
    m_clearButton->setToolTip(tr("remove all successful tasks"));
    m_clearButton->setAccessibleName(tr("Clear finished tasks"));
    m_closeButton->setAccessibleName(tr("Close"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_clearButton);
    buttons->addStretch();
    buttons->addWidget(m_closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->insertWidget(0, m_stack);
    layout->addLayout(buttons);

    connect(m_clearButton, &QPushButton::clicked, m_model,
            &CloneTasksTableModel::clearSuccessfulTasks);
    // accept() closes the dialog without deleting it, so the dialog and its model live on.
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_model, &CloneTasksTableModel::taskCallFailed, this,
            [this](const QString &message) { showWarningBox(message, m_view); });
    // Called once before connecting, because the model may already hold tasks copied in its
    // constructor; without this call, a filled list would sit behind the empty page until the next
    // reset.
    onModelReset();
    connect(m_model, &QAbstractItemModel::modelReset, this, &CloneTasksDialog::onModelReset);
}

void CloneTasksDialog::updateTasks()
{
    m_model->updateTasks();
}

void CloneTasksDialog::onModelReset()
{
    m_stack->setCurrentIndex(m_model->rowCount() > 0 ? 1 : 0);
}
