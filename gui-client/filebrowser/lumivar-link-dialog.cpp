/*
 * Builds a dialog that shows two links, each in a field next to its own copy button, with an OK
 * button that accepts the dialog. The constructor lays out the rows through setUpLinkDialog and
 * the addLinkRow lambda. It then connects each copy button to a slot that puts the stored link
 * string on the clipboard.
 */
#include "lumivar-link-dialog.h"

#include "brand.h"
#include "icon-font.h"
#include "link-dialog-parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const int kCopyGlyph = 0xF0C5;

// The button shows only an icon, so the tooltip and accessible name are the only text a user or a
// screen reader gets for it.
QPushButton *makeCopyButton(const QString &accessibleName, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setIcon(IconFont::instance()->icon(kCopyGlyph));
    button->setToolTip(LumivarLinkDialog::tr("Copy to clipboard"));
    button->setAccessibleName(accessibleName);
    return button;
}

} // namespace

LumivarLinkDialog::LumivarLinkDialog(const QString &webLink, const QString &protocolLink,
                                     QWidget *parent)
    : QDialog(parent), m_webLink(webLink), m_protocolLink(protocolLink)
{
    QVBoxLayout *layout = setUpLinkDialog(this, tr("%1 Internal Link").arg(getBrand()), false);

    // A label above a row of the link and its copy button.
    auto addLinkRow
            = [this, layout](const QString &label, QLineEdit *edit, const QString &copyName) {
                  layout->addWidget(new QLabel(label, this));
                  auto *row = new QHBoxLayout;
                  QPushButton *copy = makeCopyButton(copyName, this);
                  row->addWidget(edit);
                  row->addWidget(copy);
                  layout->addLayout(row);
                  return copy;
              };
    // Each edit is made before its row so addLinkRow can put it left of the copy button. The
    // button that addLinkRow returns is kept for the connects at the end.
    m_webEdit = makeLinkEdit(m_webLink, tr("Internal link"), this);
    QPushButton *copyWeb = addLinkRow(tr("%1 Internal Link:").arg(getBrand()), m_webEdit,
                                      tr("Copy the internal link"));
    m_protocolEdit = makeLinkEdit(m_protocolLink, tr("Desktop access link"), this);
    QPushButton *copyProtocol = addLinkRow(tr("%1 Desktop Access Link:").arg(getBrand()),
                                           m_protocolEdit, tr("Copy the desktop access link"));

    auto *buttons = new QHBoxLayout;
    // Fillers take the first places in the row, so OK comes last.
    for (int i = 0; i < 3; ++i)
        buttons->addWidget(makeFiller(this));
    auto *ok = new QPushButton(tr("OK"), this);
    ok->setDefault(true);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // Focus starts on OK rather than on a link field. As the default button, OK also takes Enter.
    ok->setFocus();

    setMinimumWidth(450);

    connect(copyWeb, &QPushButton::clicked, this, &LumivarLinkDialog::onCopyWebText);
    connect(copyProtocol, &QPushButton::clicked, this, &LumivarLinkDialog::onCopyProtocolText);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void LumivarLinkDialog::onCopyWebText()
{
    // Copies the string given to the constructor, not the field's text, so a partial selection in
    // the field changes nothing.
    copyToClipboard(m_webLink);
}

void LumivarLinkDialog::onCopyProtocolText()
{
    copyToClipboard(m_protocolLink);
}
