// The extension library as the file manager loads it: its three entry
// points and nothing else exported.
#include "platform/module.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace shell;

namespace {

TEST (ExtModule, ExportsOnlyTheEntryPoints)
{
    void *library = dlopen (TV_EXT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror ();
    auto canUnload = reinterpret_cast<HRESULT (*) ()> (dlsym (library, "DllCanUnloadNow"));
    auto getClass = reinterpret_cast<HRESULT (*) (REFCLSID, REFIID, void **)> (
        dlsym (library, "DllGetClassObject"));
    ASSERT_NE (canUnload, nullptr);
    ASSERT_NE (getClass, nullptr);
    EXPECT_NE (dlsym (library, "DllMain"), nullptr);
    // The code behind them stays private to the library.
    EXPECT_EQ (dlsym (library, "lumv_ext_log"), nullptr);
    EXPECT_EQ (
        dlsym (
            library,
            "_ZN7lumivar14normalizedPathERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
        nullptr);

    EXPECT_EQ (canUnload (), S_OK);
    const CLSID unknown{
        0x5F1C7A20, 0x3B6D, 0x4E92, {0xA7, 0xC5, 0x61, 0xD0, 0xF2, 0xE7, 0xB4, 0xFF}};
    void *object = &library;
    EXPECT_EQ (getClass (unknown, unknown, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ (object, nullptr);
    EXPECT_EQ (getClass (unknown, unknown, nullptr), E_POINTER);
    dlclose (library);
}

} // namespace
