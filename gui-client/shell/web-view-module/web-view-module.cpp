#include "web-view-module.h"

#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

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
    auto *view = new PrivateWebView(parent);
    QObject::connect(view->privateProfile()->cookieStore(), &QWebEngineCookieStore::cookieAdded,
                     view, std::move(onCookie));
    QObject::connect(view, &QWebEngineView::urlChanged, view, std::move(onUrlChanged));
    view->load(url);
    return view;
}
