// The web engine runs in the test set-up (sandbox off as root, the sanitizer
// build passing over the engine's own fault): a page loads and its text can
// be read back.
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

class WebEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void loadsPage();
};

void WebEngineTest::loadsPage()
{
    QWebEngineView view;
    QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
    view.setHtml(QStringLiteral("<p>hello web</p>"));
    view.resize(300, 200);
    view.show();
    QVERIFY(loaded.wait(30000));
    QCOMPARE(loaded.first().first().toBool(), true);

    QString text;
    view.page()->toPlainText([&text](const QString &t) { text = t; });
    QTRY_COMPARE_WITH_TIMEOUT(text, QStringLiteral("hello web"), 10000);
}

QTEST_MAIN(WebEngineTest)
#include "test_webengine.moc"
