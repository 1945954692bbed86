// The exported entry points; only the shared library holds this file, so
// test programs that link the extension's code keep their own symbols.
#include "module.h"

#include "../windows/extensions/class-factory.h"

#include <dlfcn.h>

using namespace shell;

BOOL DllMain (void *module, DWORD reason, void *reserved)
{
    return 1;
}

HRESULT DllGetClassObject (REFCLSID clsid, REFIID iid, void **object)
{
    return lumivar::getClassObject (clsid, iid, object);
}

HRESULT DllCanUnloadNow ()
{
    return extplatform::module_busy_count () == 0 ? S_OK : S_FALSE;
}

namespace {

// The loader's hooks stand in for the system's calls of DllMain.
__attribute__ ((constructor)) void on_load ()
{
    // Loaded for good: a send thread may be inside this library's code
    // when the host lets it go, and the code must stay where it is.
    Dl_info info;
    if (dladdr (reinterpret_cast<void *> (&DllCanUnloadNow), &info) != 0 && info.dli_fname)
        dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    DllMain (nullptr, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__ ((destructor)) void on_unload ()
{
    DllMain (nullptr, DLL_PROCESS_DETACH, nullptr);
}

} // namespace
