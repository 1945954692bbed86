/*
 * A QLineEdit with its own clear button and a centred placeholder label, both child widgets placed
 * by hand in resizeEvent; onTextChanged shows the button only while there is text and the label
 * only while there is none.
 */
#include "search-bar.h"

#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>

namespace {

const int kClearButtonSize = 12;

} // namespace

SearchBar::SearchBar(QWidget *parent)
    : QLineEdit(parent), m_clearButton(new QToolButton(this)), m_placeholder(new QLabel(this))
{
    setObjectName(QStringLiteral("mSearchBar"));
    // Qt's own clear button stays off; the tool button below does the clearing.
    setClearButtonEnabled(false);
    // The right padding of 22 pixels (12 + 10) keeps typed text clear of the button's area; the
    // left one is 10.
    setStyleSheet(QStringLiteral(" QLineEdit#mSearchBar {  padding-right: %1px;  padding-left: "
                                 "%2px; } ")
                          .arg(kClearButtonSize + 10)
                          .arg(10));

    m_clearButton->setIcon(QIcon(QStringLiteral(":/images/cancel.png")));
    m_clearButton->setIconSize(QSize(kClearButtonSize, kClearButtonSize));
    m_clearButton->setCursor(Qt::ArrowCursor);
    m_clearButton->setStyleSheet(QStringLiteral("QToolButton { border: 0px; }"));
    m_clearButton->setAccessibleName(tr("Clear the search"));
    m_clearButton->setToolTip(tr("Clear the search"));
    m_clearButton->setFocusPolicy(Qt::TabFocus);
    m_clearButton->hide();

    // The label only shows what the empty bar is for; clicks go to the bar.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);

    // clear emits textChanged, which hides the button again through onTextChanged.
    connect(m_clearButton, &QToolButton::clicked, this, &QLineEdit::clear);
    connect(this, &QLineEdit::textChanged, this, &SearchBar::onTextChanged);
}

void SearchBar::setPlaceholderText(const QString &text)
{
    m_placeholder->setText(text);
    m_placeholder->setStyleSheet(QStringLiteral("QLabel { font-size: 13px; color: #AAAAAA; }"));
    m_placeholder->adjustSize();
    if (accessibleName().isEmpty())
        setAccessibleName(text);
    m_placeholder->setVisible(this->text().isEmpty());
    // Recentres the label at its new size; resizeEvent never reads its event, so null is accepted.
    resizeEvent(nullptr);
}

void SearchBar::onTextChanged(const QString &text)
{
    m_clearButton->setVisible(!text.isEmpty());
    m_placeholder->setVisible(text.isEmpty());
}

void SearchBar::resizeEvent(QResizeEvent *)
{
    const QRect bounds = rect();
    // A 300-pixel-wide, 30-pixel-high bar (right 299, bottom 29) puts the button at x 299 - 26 -
    // 12 - 12 = 249 and y (29 - 12) / 2 = 8.
    m_clearButton->move(bounds.right() - 26 - kClearButtonSize - 12,
                        (bounds.bottom() - kClearButtonSize) / 2);
    m_placeholder->move((bounds.right() - m_placeholder->width()) / 2,
                        (bounds.bottom() - m_placeholder->height()) / 2);
}

void SearchBar::keyPressEvent(QKeyEvent *event)
{
    // Escape clears only a non-empty bar; on an empty one it goes on to QLineEdit's usual
    // handling.
    if (event->key() == Qt::Key_Escape && !text().isEmpty()) {
        clear();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
