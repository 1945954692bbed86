/*
 * What the keyboard reaches in a window, for tests of widgets that must
 * work without a mouse and be named for screen readers.
 *
 *     window.show();
 *     window.activateWindow();
 *     QVERIFY(QTest::qWaitForWindowActive(&window));
 *     QCOMPARE(tvtest::tabChain(&window, list), (QStringList{"Activities", "Load more"}));
 *
 * Header only; GUI thread.
 */
#ifndef TV_TEST_FOCUS_CHAIN_H
#define TV_TEST_FOCUS_CHAIN_H

#include <QAccessible>
#include <QApplication>
#include <QStringList>
#include <QTest>
#include <QWidget>

namespace tvtest {

// What a screen reader says for `widget`.
inline QString spokenName(QWidget *widget)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// The widgets Tab visits inside `window`, starting at `first`, until the
// focus comes back round or leaves the window (at most 20): each by its
// spoken name, or "UNNAMED" and its class.
inline QStringList tabChain(QWidget *window, QWidget *first)
{
    QStringList chain;
    first->setFocus(Qt::TabFocusReason);
    QWidget *start = QApplication::focusWidget();
    for (int i = 0; i < 20 && QApplication::focusWidget(); ++i) {
        QWidget *focused = QApplication::focusWidget();
        if (!window->isAncestorOf(focused) && focused != window)
            break;
        const QString name = spokenName(focused);
        chain.append(name.isEmpty()
                             ? QStringLiteral("UNNAMED ") + focused->metaObject()->className()
                             : name);
        QTest::keyClick(focused, Qt::Key_Tab);
        if (QApplication::focusWidget() == start)
            break;
    }
    return chain;
}

} // namespace tvtest

#endif
