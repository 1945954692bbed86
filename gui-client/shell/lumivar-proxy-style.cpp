/*
 * Draws widgets in the platform's own style, except that tab labels never draw a focus frame, not
 * even on the focused tab.
 */
#include "lumivar-proxy-style.h"

#include <QStyleOptionTab>

LumivarProxyStyle::LumivarProxyStyle() : QProxyStyle() { }

void LumivarProxyStyle::drawControl(ControlElement element, const QStyleOption *option,
                                    QPainter *painter, const QWidget *widget) const
{
    if (element == CE_TabBarTabLabel) {
        const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option);
        if (tab && (tab->state & State_HasFocus)) {
            // The label is drawn from a copy of the option with the focus bit cleared.
            QStyleOptionTab withoutFocus(*tab);
            withoutFocus.state &= ~State_HasFocus;
            QProxyStyle::drawControl(element, &withoutFocus, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}
