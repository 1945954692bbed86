// The web view module as the client loads it: after the application object,
// into a program that neither links the web engine nor asked for OpenGL
// contexts shared across it. The page must still reach the screen.
#include "screenshot.h"
#include "web-view-plugin.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

class WebViewModuleTest : public QObject
{
    Q_OBJECT

private slots:
    void pageIsDrawnWithoutSharedContexts();
};

void WebViewModuleTest::pageIsDrawnWithoutSharedContexts()
{
    QVERIFY(!QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    QVERIFY(!QOpenGLContext::globalShareContext());

    QString error;
    WebViewPlugin *plugin = loadWebViewPlugin(QCoreApplication::applicationDirPath(), &error);
    QVERIFY2(plugin, qPrintable(error));

    const QColor blue(0x1e, 0x90, 0xff);
    const QUrl page(QStringLiteral("data:text/html,<body style='margin:0;background:rgb(%1,%2,%3)'>"
                                   "<h1 style='color:white'>Sign on here</h1></body>")
                            .arg(blue.red())
                            .arg(blue.green())
                            .arg(blue.blue()));
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    QUrl shown;
    QWidget *view = plugin->createView(
            page, [](const QNetworkCookie &) {}, [&shown](const QUrl &url) { shown = url; },
            &window);
    layout->addWidget(view);
    window.resize(480, 320);
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(shown, page, 30000);

    // The page's colour on the screen, not only in the engine: the lower
    // right corner lies below the heading.
    QImage shot;
    const QPoint probe(window.width() - 20, window.height() - 20);
    QTRY_VERIFY_WITH_TIMEOUT((shot = tvtest::saveScreenshot(&window, QStringLiteral("page")),
                              !shot.isNull() && QColor(shot.pixel(probe)) == blue),
                             30000);
    // The module made the context that the engine's contexts share.
    QVERIFY(QOpenGLContext::globalShareContext());
}

QTEST_MAIN(WebViewModuleTest)
#include "test_web_view_module.moc"
