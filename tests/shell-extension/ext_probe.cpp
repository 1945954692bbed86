// Asks the built extension library what the file manager would ask it,
// for tests that drive a real client from a script:
//
//     ext-probe LIBRARY emblem PATH...      one line per path: PATH TAB EMBLEM
//     ext-probe LIBRARY ask                 the same for each line of its input, as it
//                                           comes: one process, one connection over time
//     ext-probe LIBRARY menu PATH           TITLE, then one line per item: OFFSET TAB LABEL
//     ext-probe LIBRARY invoke PATH LABEL   chooses the item; waits until it was sent
//
// Exit status 0, 1 when the item is not in the menu, 2 on a usage or load
// error.
#include "nautilus/extension-host.h"
#include "platform/shell-interfaces.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

int main (int argc, char **argv)
{
    if (argc < 4 && !(argc == 3 && std::string (argv[2]) == "ask")) {
        std::fprintf (stderr,
                      "usage: ext-probe LIBRARY emblem|menu|invoke PATH..., or LIBRARY ask\n");
        return 2;
    }
    const std::string library = argv[1];
    const std::string action = argv[2];
    // Held past the host, to wait for the threads that send commands.
    void *handle = dlopen (library.c_str (), RTLD_NOW | RTLD_LOCAL);
    bool found = false;
    {
        exthost::ExtensionHost host;
        std::string error;
        if (!handle || !host.load (library, &error)) {
            std::fprintf (stderr, "ext-probe: %s\n", error.c_str ());
            return 2;
        }
        const auto printEmblem = [&host] (const std::string &path) {
            struct stat st;
            const bool folder = stat (path.c_str (), &st) == 0 && S_ISDIR (st.st_mode);
            std::printf ("%s\t%s\n", path.c_str (), host.emblemFor (path, folder).c_str ());
            std::fflush (stdout);
        };
        if (action == "emblem") {
            for (int i = 3; i < argc; ++i)
                printEmblem (argv[i]);
            return 0;
        }
        if (action == "ask") {
            for (std::string line; std::getline (std::cin, line);)
                printEmblem (line);
            return 0;
        }
        exthost::MenuOffer offer = host.menuFor ({argv[3]}, "");
        if (action == "menu") {
            std::printf ("%s\n", offer.title.c_str ());
            for (const exthost::MenuOffer::Item &item : offer.items)
                std::printf ("%u\t%s\n", item.offset, item.label.c_str ());
            return 0;
        }
        if (action != "invoke" || argc < 5)
            return 2;
        for (const exthost::MenuOffer::Item &item : offer.items)
            if (item.label == argv[4])
                found = offer.invoke (item.offset) == shell::S_OK;
    }
    // Every object is gone: the library is busy while a command is sent.
    auto canUnload = reinterpret_cast<shell::HRESULT (*) ()> (dlsym (handle, "DllCanUnloadNow"));
    for (int i = 0; i < 100; ++i) {
        if (canUnload && canUnload () == shell::S_OK)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return found ? 0 : 1;
}
