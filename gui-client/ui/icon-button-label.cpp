/*
 * Makes a label act as a keyboard-reachable button: mouse presses and the Enter, Return and Space
 * keys all lead to click(), which emits clicked(). Hover and focus changes pick between the two
 * pictures through showPicture(). An accessibility factory, installed once by the first
 * constructor, gives each such label an interface with the Button role whose press action also
 * calls click().
 */
#include "icon-button-label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

class IconButtonLabelAccessible : public QAccessibleWidget
{
public:
    explicit IconButtonLabelAccessible(IconButtonLabel *label)
        : QAccessibleWidget(label, QAccessible::Button)
    { }

    // The press action is listed first, before the widget's own actions.
    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    // A screen reader's press runs the same click() as the mouse and keyboard, so it emits the
    // same clicked(); any other action goes to the base interface.
    void doAction(const QString &action) override
    {
        if (action == pressAction())
            static_cast<IconButtonLabel *>(widget())->click();
        else
            QAccessibleWidget::doAction(action);
    }

    // Space is reported as the key for the press, matching keyPressEvent.
    QStringList keyBindingsForAction(const QString &action) const override
    {
        if (action == pressAction())
            return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }
};

// Qt asks each installed factory with the object's class name; null lets Qt fall back to its other
// interfaces.
QAccessibleInterface *iconButtonLabelAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("IconButtonLabel"))
        return new IconButtonLabelAccessible(static_cast<IconButtonLabel *>(object));
    return nullptr;
}

} // namespace

IconButtonLabel::IconButtonLabel(const QPixmap &picture, const QPixmap &highlighted,
                                 QWidget *parent)
    : QLabel(parent), m_picture(picture), m_highlighted(highlighted)
{
    // Asked for each object whose own class is this one, before the
    // label's own interface would be made.
    static const bool factoryInstalled = [] {
        // The lambda behind the function-local static runs only on the first construction, so the
        // factory is installed once per process however many labels are made.
        QAccessible::installFactory(iconButtonLabelAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    // StrongFocus: both Tab and a click give the focus, which keyPressEvent and the highlight
    // need.
    setFocusPolicy(Qt::StrongFocus);
    showPicture();
}

void IconButtonLabel::click()
{
    emit clicked();
}

void IconButtonLabel::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    click();
}

void IconButtonLabel::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        event->accept();
        // A held key's auto-repeats are accepted but ignored, so holding Space gives one
        // clicked().
        if (!event->isAutoRepeat())
            click();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

void IconButtonLabel::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    showPicture();
    QLabel::enterEvent(event);
}

void IconButtonLabel::leaveEvent(QEvent *event)
{
    m_hovered = false;
    showPicture();
    QLabel::leaveEvent(event);
}

void IconButtonLabel::focusInEvent(QFocusEvent *event)
{
    showPicture();
    QLabel::focusInEvent(event);
}

void IconButtonLabel::focusOutEvent(QFocusEvent *event)
{
    showPicture();
    QLabel::focusOutEvent(event);
}

void IconButtonLabel::showPicture()
{
    // Highlighted while hovered or focused: when the pointer leaves a focused label, m_hovered is
    // false but hasFocus() keeps the highlight.
    setPixmap(m_hovered || hasFocus() ? m_highlighted : m_picture);
}
