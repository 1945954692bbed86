/*
 * IconButtonLabel: a picture that works as a button. A mouse press on it,
 * or Enter, Return or Space while it has the focus, emits clicked(); Tab
 * reaches it. While the pointer is over it or it has the focus it shows
 * its highlighted picture.
 *
 * Screen readers meet it as a push button named by its accessible name,
 * and their press action clicks it: a plain label with a picture would be
 * announced as an image that does nothing.
 *
 *     auto *refresh = new IconButtonLabel(picture, highlighted);
 *     refresh->setAccessibleName(tr("Refresh"));
 *     connect(refresh, &IconButtonLabel::clicked, this, ...);
 *
 * It stays a QLabel, so that the style sheets written for the labels of
 * the window's strips apply to it. GUI thread.
 */
#ifndef TV_CLIENT_ICON_BUTTON_LABEL_H
#define TV_CLIENT_ICON_BUTTON_LABEL_H

#include <QLabel>
#include <QPixmap>

class IconButtonLabel : public QLabel
{
    Q_OBJECT

public:
    IconButtonLabel(const QPixmap &picture, const QPixmap &highlighted, QWidget *parent = nullptr);

    // What a press does, also for a screen reader's press action.
    void click();

signals:
    // Emitted when the user pressed the picture, with the mouse, the
    // keyboard or a screen reader.
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void showPicture();

    QPixmap m_picture;
    QPixmap m_highlighted;
    bool m_hovered = false;
};

#endif
