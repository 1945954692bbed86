/*
 * m_thread doubles as the dialog's state: it is null until "Yes", then it blocks reject and is
 * waited for in the destructor. The thread's finished signal ends the dialog with Accepted. Style
 * sheets collect in the dialog's own text, so a later file can be appended to them.
 */
#include "uninstall-helper-dialog.h"

#include "brand.h"
#include "desktop-helpers.h"
#include "style-sheets.h"
#include "ui_uninstall-helper-dialog.h"
#include "user-data-removal.h"

#include <QApplication>
#include <QIcon>

void RemoveLumivarDataThread::run()
{
    removeClientFolders();
}

UninstallHelperDialog::UninstallHelperDialog(QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::UninstallHelperDialog>())
{
    m_ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    setWindowTitle(tr("Uninstall %1").arg(getBrand()));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_ui->mText->setText(tr("Do you want to remove the %1 account information?").arg(getBrand()));

    loadStyleSheets();
    // As large as the question needs, not the form's drawing size.
    adjustSize();

    // This is screen 0. An empty rectangle, when no screen geometry is known, leaves the window
    // where the system places it.
    const QRect screen = getScreenGeometry(0);
    if (!screen.isEmpty())
        move(screen.center() - rect().center());

    connect(m_ui->mYesBtn, &QPushButton::clicked, this, &UninstallHelperDialog::onYesClicked);
    connect(m_ui->mNoBtn, &QPushButton::clicked, this, &UninstallHelperDialog::reject);
}

UninstallHelperDialog::~UninstallHelperDialog()
{
    // The thread is a child of the dialog and is deleted right after this body runs; waiting first
    // keeps a running thread from being destroyed.
    if (m_thread)
        m_thread->wait();
}

void UninstallHelperDialog::loadStyleSheets()
{
    ::loadStyleSheets(QCoreApplication::applicationDirPath(), &m_styleSheet);
}

bool UninstallHelperDialog::loadStyleSheetFile(const QString &path)
{
    return appendStyleSheetFile(path, &m_styleSheet);
}

void UninstallHelperDialog::onYesClicked()
{
    m_ui->mYesBtn->setEnabled(false);
    m_ui->mNoBtn->setEnabled(false);
    m_ui->mText->setText(tr("Removing account information..."));
    m_thread = new RemoveLumivarDataThread(this);
    connect(m_thread, &QThread::finished, this, &UninstallHelperDialog::onRemovalFinished);
    m_thread->start();
}

void UninstallHelperDialog::onRemovalFinished()
{
    done(Accepted);
}

void UninstallHelperDialog::reject()
{
    if (m_thread)
        return;
    QDialog::reject();
}
