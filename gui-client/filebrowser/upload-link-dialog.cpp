/*
 * Builds a dialog that shows one link in a field, with Copy to clipboard and OK buttons. The copy
 * slot reads the field, whose text is selected when the dialog opens.
 */
#include "upload-link-dialog.h"

#include "link-dialog-parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

UploadLinkDialog::UploadLinkDialog(const QString &link, QWidget *parent)
    : QDialog(parent), m_link(link)
{
    QVBoxLayout *layout = setUpLinkDialog(this, tr("Upload Link"), true);

    auto *label = new QLabel(tr("Upload link:"), this);
    layout->addWidget(label);
    m_linkEdit = makeLinkEdit(m_link, tr("Upload link"), this);
    m_linkEdit->selectAll();
    label->setBuddy(m_linkEdit);
    layout->addWidget(m_linkEdit);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(makeFiller(this));
    buttons->addWidget(makeFiller(this));
    auto *copyButton = new QPushButton(tr("Copy to clipboard"), this);
    auto *ok = new QPushButton(tr("OK"), this);
    // As the default button, OK takes Enter.
    ok->setDefault(true);
    buttons->addWidget(copyButton);
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    setMinimumWidth(300);
    setMaximumWidth(400);

    connect(copyButton, &QPushButton::clicked, this, &UploadLinkDialog::onCopyText);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void UploadLinkDialog::onCopyText()
{
    // Copies the field's current text rather than m_link.
    copyToClipboard(m_linkEdit->text());
}
