/*
 * Builds the about window from its form, titles it with the brand, and shows the brand and client
 * version as a heading; OK closes the window.
 */
#include "about-dialog.h"
#include "ui_about-dialog.h"

#include "brand.h"
#include "client-version.h"

#include <QIcon>

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::AboutDialog>())
{
    m_ui->setupUi(this);
    setWindowTitle(tr("About %1").arg(getBrand()));
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    // This removes the context-help button and keeps the window above other windows.
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::WindowStaysOnTopHint);

    m_versionText
            = tr("<h2>%1 Client %2</h2>").arg(getBrand(), QString::fromLatin1(kClientVersion));
    m_ui->mVersionText->setText(m_versionText);
    m_ui->mOKBtn->setText(tr("OK"));

    connect(m_ui->mOKBtn, &QPushButton::clicked, this, &QWidget::close);
}

AboutDialog::~AboutDialog() = default;
