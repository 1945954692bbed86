/*
 * SearchBar: a line edit with its own clear button (shown while there is
 * text) and a centred placeholder label (shown while there is none), used
 * by the library tab, the search tab and the file browser window.
 *
 *     auto *bar = new SearchBar;
 *     bar->setPlaceholderText(tr("Search libraries..."));
 *     connect(bar, &QLineEdit::textChanged, ...);
 *
 * The clear button is a tool button that the keyboard reaches too; Escape
 * in the bar clears it as well. GUI thread.
 */
#ifndef TV_CLIENT_SEARCH_BAR_H
#define TV_CLIENT_SEARCH_BAR_H

#include <QLineEdit>

class QLabel;
class QToolButton;

class SearchBar : public QLineEdit
{
    Q_OBJECT

public:
    explicit SearchBar(QWidget *parent = nullptr);

    // Shows `text` in the placeholder label (also the bar's accessible name
    // when it has none of its own).
    void setPlaceholderText(const QString &text);

    QToolButton *clearButton() const { return m_clearButton; }
    QLabel *placeholderLabel() const { return m_placeholder; }

public slots:
    void onTextChanged(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QToolButton *m_clearButton;
    QLabel *m_placeholder;
};

#endif
