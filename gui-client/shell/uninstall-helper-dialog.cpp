#include "uninstall-helper-dialog.h"

#include "brand.h"
#include "desktop-helpers.h"
#include "ui_uninstall-helper-dialog.h"
#include "user-data-removal.h"

#include <QApplication>
#include <QDir>
#include <QFile>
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

    const QRect screen = getScreenGeometry(0);
    if (!screen.isEmpty())
        move(screen.center() - rect().center());

    connect(m_ui->mYesBtn, &QPushButton::clicked, this, &UninstallHelperDialog::onYesClicked);
    connect(m_ui->mNoBtn, &QPushButton::clicked, this, &UninstallHelperDialog::reject);
}

UninstallHelperDialog::~UninstallHelperDialog()
{
    if (m_thread)
        m_thread->wait();
}

void UninstallHelperDialog::loadStyleSheets()
{
    const QDir programFolder(QCoreApplication::applicationDirPath());
    for (const char *name : {"qt.css", "qt-custom.css", "qt-win.css"}) {
        const QString file = QLatin1String(name);
        if (!loadStyleSheetFile(programFolder.filePath(file)))
            loadStyleSheetFile(QLatin1String(":/") + file);
    }
}

bool UninstallHelperDialog::loadStyleSheetFile(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    m_styleSheet += QLatin1Char('\n') + QString::fromUtf8(file.readAll());
    qApp->setStyleSheet(m_styleSheet);
    return true;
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
