/*
 * The ids the file manager asks the extension by: the ten class ids of
 * its objects and the ids of the interfaces it hands out.
 *
 *   {5F1C7A20-3B6D-4E92-A7C5-61D0F2E7B4xx}
 *     00  the context menu (kind 0)
 *     01 to 04  overlays of states 1 to 4 (syncing, error, synced, partial)
 *     05 to 08  overlays of states 8, 7, 5, 6 (cloud, read-only, locked,
 *               locked by me): that order is the registered one
 *     09  the overlay of state 9 (paused)
 *
 * The host module includes this file alone, without the objects.
 */
#ifndef TV_EXT_CLASS_IDS_H
#define TV_EXT_CLASS_IDS_H

#include "../../platform/shell-interfaces.h"

namespace lumivar {

inline constexpr int kClassCount = 10;

// The class id of row `row` (0 to 9).
shell::CLSID classIdOfRow (int row);
// The kind of the objects of `clsid`; -1 for a class id outside the table.
int kindOfClassId (shell::REFCLSID clsid);

extern const shell::IID IID_IUnknown;
extern const shell::IID IID_IClassFactory;
extern const shell::IID IID_IShellExtInit;
extern const shell::IID IID_IContextMenu;
extern const shell::IID IID_IContextMenu2;
extern const shell::IID IID_IContextMenu3;
extern const shell::IID IID_IShellIconOverlayIdentifier;

} // namespace lumivar

#endif
