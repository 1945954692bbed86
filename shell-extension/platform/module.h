/*
 * The extension library as a module of the file manager's process: where
 * it was loaded from, how many of its objects are alive, and the three
 * entry points it exports (the only symbols it exports).
 *
 *   DllMain            called when the library is loaded (reason 1) and
 *                      unloaded (reason 0); here from the library's own
 *                      load and unload hooks
 *   DllGetClassObject  the class factory of a class id
 *   DllCanUnloadNow    S_OK when no object and no sending thread is left
 *
 * Every object handed to the host counts itself in while it lives
 * (module_object_created / module_object_destroyed).
 */
#ifndef TV_EXT_MODULE_H
#define TV_EXT_MODULE_H

#include "shell-interfaces.h"

#include <string>

#define TV_EXT_EXPORT __attribute__ ((visibility ("default")))

namespace extplatform {

// The full path of the file holding the extension's code; empty when the
// system cannot tell.
std::string module_file_path ();

void module_object_created ();
void module_object_destroyed ();
// Live objects plus running send threads.
int module_busy_count ();

} // namespace extplatform

inline constexpr shell::DWORD DLL_PROCESS_DETACH = 0;
inline constexpr shell::DWORD DLL_PROCESS_ATTACH = 1;

extern "C" {
TV_EXT_EXPORT shell::BOOL DllMain (void *module, shell::DWORD reason, void *reserved);
TV_EXT_EXPORT shell::HRESULT DllGetClassObject (shell::REFCLSID clsid, shell::REFIID iid,
                                                void **object);
TV_EXT_EXPORT shell::HRESULT DllCanUnloadNow ();
}

#endif
