/*
 * The factory that makes the objects of the ten class ids (class-ids.h).
 *
 *     void *factory = nullptr;
 *     if (getClassObject (clsid, IID_IClassFactory, &factory) == S_OK) {
 *         auto *f = static_cast<IClassFactory *> (factory);
 *         f->CreateInstance (nullptr, IID_IShellIconOverlayIdentifier, &object);
 *         f->Release ();
 *     }
 *
 * A factory and each object it makes count in the module's live objects
 * while they live (module.h), so the library is not unloaded under them.
 */
#ifndef TV_EXT_CLASS_FACTORY_H
#define TV_EXT_CLASS_FACTORY_H

#include "../../platform/shell-interfaces.h"
#include "class-ids.h"
#include "shell-ext.h"

#include <atomic>

namespace lumivar {

class ShellExtClassFactory : public shell::IClassFactory {
public:
    explicit ShellExtClassFactory (int kind, ShellExtServices services = {});

    shell::HRESULT QueryInterface (shell::REFIID riid, void **object) override;
    shell::ULONG AddRef () override;
    shell::ULONG Release () override;
    shell::HRESULT CreateInstance (shell::IUnknown *outer, shell::REFIID riid,
                                   void **object) override;
    shell::HRESULT LockServer (shell::BOOL lock) override;

private:
    ~ShellExtClassFactory () override;

    std::atomic<shell::ULONG> m_refs{0};
    const int m_kind;
    ShellExtServices m_services;
};

// DllGetClassObject: the factory of `clsid`, asked for `riid`.
shell::HRESULT getClassObject (shell::REFCLSID clsid, shell::REFIID riid, void **object,
                               const ShellExtServices &services = {});

} // namespace lumivar

#endif
