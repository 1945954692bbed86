/*
 * LumivarProxyStyle: the client's widget style, the platform's own with one
 * change: tab labels never draw a focus frame, also on the focused tab.
 *
 *     app.setStyle(new LumivarProxyStyle);   // the application owns it
 */
#ifndef TV_CLIENT_LUMIVAR_PROXY_STYLE_H
#define TV_CLIENT_LUMIVAR_PROXY_STYLE_H

#include <QProxyStyle>

class LumivarProxyStyle : public QProxyStyle
{
    Q_OBJECT

public:
    LumivarProxyStyle();

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
};

#endif
