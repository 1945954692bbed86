#include "menu-items.h"

#include <gio/gio.h>
#include <glib-object.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace exthost {

namespace {

std::atomic<int> g_menuThreads{0};

gboolean showNotification (gpointer data)
{
    std::unique_ptr<std::pair<std::string, std::string>> message (
        static_cast<std::pair<std::string, std::string> *> (data));
    g_warning ("tindervale: %s", message->second.c_str ());
    GApplication *application = g_application_get_default ();
    if (application) {
        GNotification *notification = g_notification_new (message->first.c_str ());
        g_notification_set_body (notification, message->second.c_str ());
        g_application_send_notification (application, "tindervale-command", notification);
        g_object_unref (notification);
    }
    return G_SOURCE_REMOVE;
}

// The owner of the extension's messages: the file manager's notifications,
// shown on its main thread. Never destroyed: a send thread may report after
// the module shut down.
shell::HostWindow &hostWindow ()
{
    static shell::HostWindow *window = [] {
        auto *made = new shell::HostWindow;
        made->show = [] (shell::HostWindow *, const std::string &caption, const std::string &text) {
            g_idle_add (showNotification, new std::pair<std::string, std::string> (caption, text));
        };
        return made;
    }();
    return *window;
}

void onActivate (NautilusMenuItem *menuItem, gpointer)
{
    auto *holder = static_cast<std::shared_ptr<MenuOffer> *> (
        g_object_get_data (G_OBJECT (menuItem), "tindervale-offer"));
    const unsigned at =
        GPOINTER_TO_UINT (g_object_get_data (G_OBJECT (menuItem), "tindervale-offset"));
    // A command on its way that could not be delivered is shown from the
    // sending thread. One the extension refused (an item it no longer
    // knows) was never meant for the client: telling the user it could not
    // be sent would be wrong, so it is only logged. Any other failure left
    // the command unsent, which the user is told as of a failed delivery.
    const shell::HRESULT result =
        holder && *holder ? (*holder)->invoke (at, &hostWindow ()) : shell::E_FAIL;
    if (result == shell::S_OK)
        return;
    if (result == shell::S_FALSE || result == shell::E_INVALIDARG) {
        g_warning ("tindervale: the extension refused menu item %u", at);
        return;
    }
    hostWindow ().show (&hostWindow (), "Tindervale",
                        "The command could not be sent to Tindervale.");
}

// The extension's menu, asked on a thread of its own; nothing when it is
// later than kMenuWaitMs.
std::shared_ptr<MenuOffer> askMenu (ExtensionHost &host, const std::vector<std::string> &selection,
                                    const std::string &folder)
{
    // The task owns what it needs; the caller keeps `host` while the thread
    // runs (menuThreadsRunning).
    auto task = std::make_shared<std::packaged_task<MenuOffer ()>> (
        [&host, selection, folder] { return host.menuFor (selection, folder); });
    std::future<MenuOffer> result = task->get_future ();
    ++g_menuThreads;
    try {
        std::thread ([task] {
            (*task) ();
            --g_menuThreads;
        }).detach ();
    } catch (const std::system_error &) {
        --g_menuThreads;
        return nullptr;
    }
    if (result.wait_for (std::chrono::milliseconds (kMenuWaitMs)) != std::future_status::ready)
        return nullptr;
    return std::make_shared<MenuOffer> (result.get ());
}

} // namespace

GList *menuItems (ExtensionHost &host, const std::vector<std::string> &selection,
                  const std::string &folder)
{
    const std::shared_ptr<MenuOffer> offer = askMenu (host, selection, folder);
    if (!offer || offer->items.empty ())
        return nullptr;

    NautilusMenuItem *top =
        nautilus_menu_item_new ("Tindervale::menu", offer->title.c_str (), nullptr, nullptr);
    NautilusMenu *submenu = nautilus_menu_new ();
    for (const MenuOffer::Item &entry : offer->items) {
        const std::string name = "Tindervale::item-" + std::to_string (entry.offset);
        NautilusMenuItem *item =
            nautilus_menu_item_new (name.c_str (), entry.label.c_str (), nullptr, nullptr);
        // Each item keeps the menu's object until the file manager drops it.
        g_object_set_data_full (
            G_OBJECT (item), "tindervale-offer", new std::shared_ptr<MenuOffer> (offer),
            [] (gpointer data) { delete static_cast<std::shared_ptr<MenuOffer> *> (data); });
        g_object_set_data (G_OBJECT (item), "tindervale-offset", GUINT_TO_POINTER (entry.offset));
        g_signal_connect (item, "activate", G_CALLBACK (onActivate), nullptr);
        nautilus_menu_append_item (submenu, item);
        g_object_unref (item);
    }
    nautilus_menu_item_set_submenu (top, submenu);
    g_object_unref (submenu);
    return g_list_append (nullptr, top);
}

bool menuThreadsRunning ()
{
    return g_menuThreads.load () > 0;
}

} // namespace exthost
