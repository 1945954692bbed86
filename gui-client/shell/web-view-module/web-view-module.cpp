#include "web-view-module.h"

#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <QOpenGLContext>

// Qt's setter of the context that all OpenGL contexts of the program share
// (exported by Qt GUI for its own modules; the web engine reads it back).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace {

// The engine hands its frames to Qt through OpenGL contexts that share with
// one program-wide context, and reads that context when it starts, even to
// draw in software. The program does not ask Qt for it at start
// (Qt::AA_ShareOpenGLContexts): that would set up a GL driver at every
// start, tens of MiB with a software GL, for the one view that single sign-on
// shows. So the module makes it before the engine's first profile, which
// starts the engine; no other OpenGL context exists in the program before.
// Where no GL driver works, the context stays invalid and the engine draws
// without the GPU.
void provideShareContext()
{
    if (QOpenGLContext::globalShareContext())
        return;
    // Lives as long as the program, as the one Qt would have made.
    auto *context = new QOpenGLContext;
    context->create();
    qt_gl_set_global_share_context(context);
}

// A view with a profile of its own, which must outlive the page on it.
class PrivateWebView : public QWebEngineView
{
public:
    explicit PrivateWebView(QWidget *parent)
        : QWebEngineView(parent),
          // No storage name: an off-the-record profile, nothing kept on disk.
          m_profile(new QWebEngineProfile()),
          m_page(new QWebEnginePage(m_profile))
    {
        setPage(m_page);
    }

    ~PrivateWebView() override
    {
        // The page must go before the profile it lives on, and the view
        // still uses the page while it is destroyed.
        m_page->deleteLater();
        m_profile->deleteLater();
    }

    QWebEngineProfile *privateProfile() const { return m_profile; }

private:
    QWebEngineProfile *m_profile;
    QWebEnginePage *m_page;
};

} // namespace

QWidget *WebViewModule::createView(const QUrl &url,
                                   std::function<void(const QNetworkCookie &)> onCookie,
                                   std::function<void(const QUrl &)> onUrlChanged, QWidget *parent)
{
    provideShareContext();
    auto *view = new PrivateWebView(parent);
    QObject::connect(view->privateProfile()->cookieStore(), &QWebEngineCookieStore::cookieAdded,
                     view, std::move(onCookie));
    QObject::connect(view, &QWebEngineView::urlChanged, view, std::move(onUrlChanged));
    view->load(url);
    return view;
}
