/*
 * The file manager's side of the extension's contract, in the shape the
 * extension is written against: the Windows types and the four shell
 * interfaces it implements (IClassFactory, IShellExtInit, IContextMenu3,
 * IShellIconOverlayIdentifier), as plain abstract C++ classes with the same
 * methods in the same order. The host module of the file manager on this
 * platform drives objects through these classes.
 *
 * Texts at this boundary are UTF-16 (char16_t), as they are on Windows;
 * inside the extension every text is UTF-8 (ext-utils.h converts).
 *
 * Reference counting is the object's own (AddRef/Release); an object whose
 * count reaches 0 deletes itself.
 */
#ifndef TV_EXT_SHELL_INTERFACES_H
#define TV_EXT_SHELL_INTERFACES_H

#include <cstdint>

namespace shell {

using HRESULT = int32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using DWORD = uint32_t;
using BOOL = int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;
using LPCWSTR = const char16_t *;
using LPWSTR = char16_t *;
using LPSTR = char *;

// Opaque handles of the host: a menu, a registry key, a window.
using HMENU = void *;
using HKEY = void *;
using HWND = void *;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = int32_t (0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = int32_t (0x80004002u);
inline constexpr HRESULT E_POINTER = int32_t (0x80004003u);
inline constexpr HRESULT E_FAIL = int32_t (0x80004005u);
// The answer is not known yet: ask again later.
inline constexpr HRESULT E_PENDING = int32_t (0x8000000Au);
inline constexpr HRESULT E_OUTOFMEMORY = int32_t (0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = int32_t (0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = int32_t (0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = int32_t (0x80040111u);

inline constexpr bool SUCCEEDED (HRESULT hr)
{
    return hr >= 0;
}
inline constexpr bool FAILED (HRESULT hr)
{
    return hr < 0;
}

struct GUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    friend bool operator== (const GUID &, const GUID &) = default;
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID &;
using REFCLSID = const CLSID &;

// An item id list of the host names a folder; the extension only passes it
// on (the host module turns it into a path).
struct ITEMIDLIST;
using LPCITEMIDLIST = const ITEMIDLIST *;

// What the file manager hands to a context-menu command.
struct CMINVOKECOMMANDINFO {
    DWORD cbSize;
    DWORD fMask;
    HWND hwnd;
    // A command offset in the low word (its high word 0), or a verb text.
    const char *lpVerb;
    const char *lpParameters;
    const char *lpDirectory;
    int nShow;
    DWORD dwHotKey;
    void *hIcon;
};

class IUnknown {
public:
    virtual HRESULT QueryInterface (REFIID riid, void **object) = 0;
    virtual ULONG AddRef () = 0;
    virtual ULONG Release () = 0;

protected:
    // Objects go away through Release only.
    virtual ~IUnknown () = default;
};

// The selection a context menu is opened on: the host module answers with
// the selected paths (UTF-16, in the host's order).
class IDataObject : public IUnknown {
public:
    // The number of selected items.
    virtual UINT ItemCount () = 0;
    // Copies item `index`'s path, NUL-terminated, into `buffer` of `size`
    // characters; returns the characters copied without the NUL, or the
    // size needed (with the NUL) when `buffer` is null.
    virtual UINT ItemPath (UINT index, LPWSTR buffer, UINT size) = 0;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance (IUnknown *outer, REFIID riid, void **object) = 0;
    virtual HRESULT LockServer (BOOL lock) = 0;
};

class IShellExtInit : public IUnknown {
public:
    virtual HRESULT Initialize (LPCITEMIDLIST folder, IDataObject *selection, HKEY prog_id) = 0;
};

class IContextMenu : public IUnknown {
public:
    virtual HRESULT QueryContextMenu (HMENU menu, UINT index, UINT first_command, UINT last_command,
                                      UINT flags) = 0;
    virtual HRESULT InvokeCommand (CMINVOKECOMMANDINFO *info) = 0;
    virtual HRESULT GetCommandString (UINT_PTR command, UINT type, UINT *reserved, LPSTR name,
                                      UINT size) = 0;
};

class IContextMenu2 : public IContextMenu {
public:
    virtual HRESULT HandleMenuMsg (UINT message, WPARAM wparam, LPARAM lparam) = 0;
};

class IContextMenu3 : public IContextMenu2 {
public:
    virtual HRESULT HandleMenuMsg2 (UINT message, WPARAM wparam, LPARAM lparam,
                                    LRESULT *result) = 0;
};

class IShellIconOverlayIdentifier : public IUnknown {
public:
    // S_OK: the object's icon applies; S_FALSE: it does not; E_PENDING: the
    // state could not be asked now (the client away or stalled), so no
    // answer is final and the host asks again later.
    virtual HRESULT IsMemberOf (LPCWSTR path, DWORD attributes) = 0;
    virtual HRESULT GetOverlayInfo (LPWSTR icon_file, int size, int *index, DWORD *flags) = 0;
    virtual HRESULT GetPriority (int *priority) = 0;
};

} // namespace shell

#endif
