/*
 * Builds the dialog's question from the server's host and the MD5 fingerprints of the current and
 * previous certificates. It then sizes the label so that no fingerprint line wraps, and wires Yes
 * to accept and No to reject. After exec, rememberChoice and hintText read the result back from
 * the UI.
 */
#include "ssl-confirm-dialog.h"

#include "certificate-descriptions.h"
#include "ui_ssl-confirm-dialog.h"

SslConfirmDialog::SslConfirmDialog(const QUrl &url, const QSslCertificate &current,
                                   const QSslCertificate &previous, QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::SslConfirmDialog>()), m_url(url)
{
    m_ui->setupUi(this);
    setWindowTitle(tr("Untrusted Connection"));
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const QString currentFingerprint = certificateFingerprint(current, QCryptographicHash::Md5);
    const QString previousFingerprint = certificateFingerprint(previous, QCryptographicHash::Md5);
    QString hint = tr("%1 uses an invalid security certificate. The connection may be insecure. "
                      "Do you want to continue?")
                           .arg(m_url.host(QUrl::FullyDecoded));
    hint += QStringLiteral("\n\n")
            + tr("Current RSA key fingerprint is %1").arg(currentFingerprint);
    // An empty previous fingerprint leaves out the second fingerprint line.
    if (!previousFingerprint.isEmpty())
        hint += QStringLiteral("\n")
                + tr("Previous RSA key fingerprint is %1").arg(previousFingerprint);
    // Plain text makes the host and fingerprints show exactly as written, never read as markup.
    m_ui->mHint->setTextFormat(Qt::PlainText);
    m_ui->mHint->setText(hint);
    // A fingerprint line reads as one: the label is at least as wide as the
    // longest of them, and only the question wraps.
    int widest = 0;
    const QStringList lines = hint.split(QLatin1Char('\n'));
    // Index 0 is the question and is skipped so it may wrap. With a previous fingerprint the lines
    // are the question, an empty line, the current line and the previous line, so the width is the
    // widest of the last two.
    for (qsizetype i = 1; i < lines.size(); ++i)
        widest = qMax(widest, m_ui->mHint->fontMetrics().horizontalAdvance(lines[i]));
    m_ui->mHint->setMinimumWidth(widest + 2);
    // Resizing after the minimum width is set lets the dialog grow to fit the label.
    adjustSize();

    connect(m_ui->mYesBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->mNoBtn, &QPushButton::clicked, this, &QDialog::reject);
}

SslConfirmDialog::~SslConfirmDialog() = default;

bool SslConfirmDialog::rememberChoice() const
{
    return m_ui->mRememberChoice->isChecked();
}

QString SslConfirmDialog::hintText() const
{
    return m_ui->mHint->text();
}
