/*
 * Implements the class factory. getClassObject turns a class id into a kind and makes a factory of
 * that kind, and the factory's CreateInstance makes a ShellExt of the same kind with the same
 * services. Both take a reference before QueryInterface and drop it after, so an object whose
 * interface was refused is deleted at once. The factory's constructor and destructor also report
 * to the module's live-object count.
 */
#include "class-factory.h"

#include "../../platform/module.h"

using namespace shell;

namespace lumivar {

ShellExtClassFactory::ShellExtClassFactory (int kind, ShellExtServices services)
    : m_kind (kind), m_services (services)
{
    extplatform::module_object_created ();
}

ShellExtClassFactory::~ShellExtClassFactory ()
{
    extplatform::module_object_destroyed ();
}

HRESULT ShellExtClassFactory::QueryInterface (REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    *object = static_cast<IClassFactory *> (this);
    AddRef ();
    return S_OK;
}

ULONG ShellExtClassFactory::AddRef ()
{
    return ++m_refs;
}

ULONG ShellExtClassFactory::Release ()
{
    // The atomic decrement is read once, so two threads releasing together cannot both see zero.
    const ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

HRESULT ShellExtClassFactory::CreateInstance (IUnknown *outer, REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    ShellExt *ext = new ShellExt (m_kind, m_services);
    // Held while asking, so that a refused interface deletes it.
    ext->AddRef ();
    const HRESULT hr = ext->QueryInterface (riid, object);
    ext->Release ();
    return hr;
}

HRESULT ShellExtClassFactory::LockServer (BOOL)
{
    return E_NOTIMPL;
}

HRESULT getClassObject (REFCLSID clsid, REFIID riid, void **object,
                        const ShellExtServices &services)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    const int kind = kindOfClassId (clsid);
    if (kind < 0)
        return CLASS_E_CLASSNOTAVAILABLE;
    // Starts at zero references; the AddRef and Release around QueryInterface delete it when riid
    // is refused.
    ShellExtClassFactory *factory = new ShellExtClassFactory (kind, services);
    factory->AddRef ();
    const HRESULT hr = factory->QueryInterface (riid, object);
    factory->Release ();
    return hr;
}

} // namespace lumivar
