/*
 * Builds the token dialog from its form and accepts it only through the submit button, and only
 * once some token is typed. The caller reads the token and the remember choice after exec returns.
 */
#include "two-factor-dialog.h"

#include "message-boxes.h"
#include "ui_two-factor-dialog.h"

TwoFactorDialog::TwoFactorDialog(QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::TwoFactorDialog>())
{
    m_ui->setupUi(this);
    m_ui->mText->setText(tr("Enter the two factor authentication token"));
    setWindowTitle(tr("Two Factor Authentication"));
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(m_ui->mSubmit, &QPushButton::clicked, this, &TwoFactorDialog::doSubmit);
}

TwoFactorDialog::~TwoFactorDialog() = default;

QString TwoFactorDialog::token() const
{
    return m_ui->mLineEdit->text();
}

bool TwoFactorDialog::rememberDevice() const
{
    return m_ui->mRememberDevice->isChecked();
}

void TwoFactorDialog::doSubmit()
{
    // Any non-empty text counts, blanks included. An empty field keeps the dialog open behind a
    // warning.
    if (!m_ui->mLineEdit->text().isEmpty()) {
        accept();
        return;
    }
    showWarningBox(tr("Please enter the two factor authentication token"), nullptr);
}
