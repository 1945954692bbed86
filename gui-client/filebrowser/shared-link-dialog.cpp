/*
 * Builds the share-link dialog, which either shows an existing link or lets the user request one.
 * The constructor hides one set of widgets depending on whether a link was given.
 * slotGenSharedLink checks the days field, sends CreateSharedLinkRequest and routes the answer to
 * one of two slots. onCreateSharedLinkSuccess stores and shows the new link; a failure reaches
 * onCreateSharedLinkFailed through a queued call. The Direct Download checkbox rebuilds the shown
 * text from m_link each time, so the suffix never stacks.
 */
#include "shared-link-dialog.h"

#include "api-error.h"
#include "link-dialog-parts.h"
#include "message-boxes.h"
#include "request-lifetime.h"
#include "share-link-requests.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <climits>

SharedLinkDialog::SharedLinkDialog(const Account &account, const QString &link,
                                   const QString &repoId, const QString &path, QWidget *parent)
    : QDialog(parent), m_account(account), m_link(link), m_repoId(repoId), m_path(path)
{
    QVBoxLayout *layout = setUpLinkDialog(this, tr("Share Link"), true);

    auto *passwordLabel = new QLabel(tr("Password"), this);
    layout->addWidget(passwordLabel);
    auto *passwordRow = new QHBoxLayout;
    m_showPassword = new QCheckBox(tr("Show password"), this);
    m_passwordEdit = new QLineEdit(this);
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_passwordEdit->setAccessibleName(tr("Password"));
    passwordLabel->setBuddy(m_passwordEdit);
    passwordRow->addWidget(m_showPassword);
    passwordRow->addWidget(m_passwordEdit);
    layout->addLayout(passwordRow);

    auto *expireLabel = new QLabel(tr("Expire days"), this);
    layout->addWidget(expireLabel);
    m_expireDaysEdit = new QLineEdit(this);
    // A link that expires today or earlier is of no use.
    m_expireDaysEdit->setValidator(new QIntValidator(1, INT_MAX, m_expireDaysEdit));
    m_expireDaysEdit->setAccessibleName(tr("Expire days"));
    expireLabel->setBuddy(m_expireDaysEdit);
    layout->addWidget(m_expireDaysEdit);

    auto *linkLabel = new QLabel(tr("Share link:"), this);
    layout->addWidget(linkLabel);
    m_linkEdit = makeLinkEdit(m_link, tr("Share link"), this);
    // Selected so the whole link is highlighted when the dialog opens.
    m_linkEdit->selectAll();
    linkLabel->setBuddy(m_linkEdit);
    layout->addWidget(m_linkEdit);

    auto *buttons = new QHBoxLayout;
    m_directDownload = new QCheckBox(tr("Direct Download"), this);
    buttons->addWidget(m_directDownload);
    buttons->addWidget(makeFiller(this));
    buttons->addWidget(makeFiller(this));
    auto *copyButton = new QPushButton(tr("Copy to clipboard"), this);
    m_generateButton = new QPushButton(tr("Generate link"), this);
    buttons->addWidget(copyButton);
    buttons->addWidget(m_generateButton);
    layout->addLayout(buttons);

    // With no link yet, Direct Download has nothing to act on, so it is hidden. With a link, the
    // password, expiry and Generate widgets are hidden, so generating is offered only when no link
    // was given. Copy to clipboard stays in both cases.
    if (m_link.isEmpty()) {
        m_directDownload->hide();
    } else {
        for (QWidget *widget :
             {static_cast<QWidget *>(m_showPassword), static_cast<QWidget *>(passwordLabel),
              static_cast<QWidget *>(m_passwordEdit), static_cast<QWidget *>(expireLabel),
              static_cast<QWidget *>(m_expireDaysEdit), static_cast<QWidget *>(m_generateButton)})
            widget->hide();
    }

    setMinimumWidth(300);
    setMaximumWidth(400);

    connect(m_showPassword, &QCheckBox::stateChanged, this,
            &SharedLinkDialog::slotShowPasswordCheckBoxClicked);
    connect(m_directDownload, &QCheckBox::stateChanged, this,
            &SharedLinkDialog::onDownloadStateChanged);
    connect(copyButton, &QPushButton::clicked, this, &SharedLinkDialog::onCopyText);
    connect(m_generateButton, &QPushButton::clicked, this, &SharedLinkDialog::slotGenSharedLink);
}

QString SharedLinkDialog::directDownloadLink(const QString &link)
{
    // Appends dl=1 either as a new query or as one more parameter: "x/f/1" becomes "x/f/1?dl=1",
    // and "x?p=2" becomes "x?p=2&dl=1".
    return link
           + (link.contains(QLatin1Char('?')) ? QLatin1String("&dl=1") : QLatin1String("?dl=1"));
}

QString SharedLinkDialog::shownLink() const
{
    return m_linkEdit->text();
}

void SharedLinkDialog::onCopyText()
{
    copyToClipboard(m_linkEdit->text());
}

void SharedLinkDialog::onDownloadStateChanged(int state)
{
    // Built from m_link each time: ticking twice gives one suffix, and unticking brings back the
    // plain link.
    m_linkEdit->setText(state == Qt::Checked ? directDownloadLink(m_link) : m_link);
}

void SharedLinkDialog::slotShowPasswordCheckBoxClicked(int state)
{
    m_passwordEdit->setEchoMode(state == Qt::Checked ? QLineEdit::Normal : QLineEdit::Password);
}

void SharedLinkDialog::slotGenSharedLink()
{
    const Account account = m_account;
    // An invalid account ends the click with no box and no request.
    if (!account.isValid())
        return;
    const QString days = m_expireDaysEdit->text().trimmed();
    // A validator still lets intermediate text sit in the field, so the count is checked again
    // here. " 0" trims to "0" and is refused with a box. An empty field is sent as an empty days
    // string, and "7" is sent as the string "7".
    if (!days.isEmpty()) {
        bool isNumber = false;
        const int count = days.toInt(&isNumber);
        if (!isNumber || count < 1) {
            showWarningBox(tr("The link must expire at least one day from now"), this);
            return;
        }
    }
    auto *request = keepWhileRunning(
            new CreateSharedLinkRequest(account, m_repoId, m_path, m_passwordEdit->text(), days),
            this);
    connect(request, &CreateSharedLinkRequest::success, this,
            &SharedLinkDialog::onCreateSharedLinkSuccess);
    connect(request, &LumivarApiRequest::failed, this, [this, request](const ApiError &error) {
        // On an HTTP 400 the reason is the request's errorMsg(). Every other failure uses the
        // error's own text.
        const QString reason = error.type() == ApiError::Http && error.httpErrorCode() == 400
                                       ? request->errorMsg()
                                       : error.toString();
        // Queued: the box never runs inside the reply's signal.
        QMetaObject::invokeMethod(
                this, [this, reason] { onCreateSharedLinkFailed(reason); }, Qt::QueuedConnection);
    });
    request->send();
}

void SharedLinkDialog::onCreateSharedLinkSuccess(const QString &link)
{
    m_link = link;
    // The shown text follows the checkbox as it is now, built the same way as in
    // onDownloadStateChanged.
    m_linkEdit->setText(m_directDownload->isChecked() ? directDownloadLink(link) : link);
}

void SharedLinkDialog::onCreateSharedLinkFailed(const QString &reason)
{
    // Passes Qt::PlainText as the text format, so any markup in the reason is shown as it is
    // rather than rendered.
    showWarningBox(tr("Failed to generate share link: %1").arg(reason), this, Qt::PlainText);
}
