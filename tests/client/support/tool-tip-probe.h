/*
 * What an item view's tool tip says, for tests of tool tips built from
 * names the server sent.
 *
 *     QCOMPARE(tvtest::toolTipAt(view, view->visualRect(index).center()), "a <b> name");
 *
 * Rich text is read as a user sees it (the tags rendered, line feeds kept);
 * an empty text means no tool tip shows. Header only; GUI thread.
 */
#ifndef TV_TEST_TOOL_TIP_PROBE_H
#define TV_TEST_TOOL_TIP_PROBE_H

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

namespace tvtest {

// The tool tip `view` shows for the pointer resting at `pos` of its
// viewport, as read on the screen.
inline QString toolTipAt(QAbstractItemView *view, const QPoint &pos)
{
    // A tip still fading out would answer for the new one.
    QToolTip::hideText();
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000))
        return QStringLiteral("(an earlier tool tip stays)");
    QHelpEvent help(QEvent::ToolTip, pos, view->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(view->viewport(), &help);
    if (!QToolTip::isVisible())
        return QString();
    const QString text = QToolTip::text();
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument shown;
    shown.setHtml(text);
    return shown.toPlainText();
}

} // namespace tvtest

#endif
