/*
 * Defines the interface ids and the ten class ids, which differ only in their last byte, the row.
 * kindOfClassId finds a class id's row by linear search and maps that row to its object kind
 * through kKindOfRow.
 */
#include "class-ids.h"

using namespace shell;

namespace lumivar {

namespace {

// Kinds in the order of the class ids' last byte.
constexpr int kKindOfRow[kClassCount] = {0, 1, 2, 3, 4, 8, 7, 5, 6, 9};

constexpr GUID comGuid (uint32_t data1)
{
    return GUID{data1, 0, 0, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}

} // namespace

const IID IID_IUnknown = comGuid (0x00000000);
const IID IID_IClassFactory = comGuid (0x00000001);
const IID IID_IShellExtInit = comGuid (0x000214E8);
const IID IID_IContextMenu = comGuid (0x000214E4);
const IID IID_IContextMenu2 = comGuid (0x000214F4);
const IID IID_IContextMenu3 = {
    0xBCFCE0A0, 0xEC17, 0x11D0, {0x8D, 0x10, 0x00, 0xA0, 0xC9, 0x0F, 0x27, 0x19}};
const IID IID_IShellIconOverlayIdentifier = {
    0x0C6C4200, 0xC589, 0x11D0, {0x99, 0x9A, 0x00, 0xC0, 0x4F, 0xD6, 0x55, 0xE1}};

CLSID classIdOfRow (int row)
{
    // The row becomes the last byte, so row 7 gives the id ending in 07, and kKindOfRow gives it
    // kind 5.
    return CLSID{
        0x5F1C7A20, 0x3B6D, 0x4E92, {0xA7, 0xC5, 0x61, 0xD0, 0xF2, 0xE7, 0xB4, uint8_t (row)}};
}

int kindOfClassId (REFCLSID clsid)
{
    for (int row = 0; row < kClassCount; ++row)
        if (clsid == classIdOfRow (row))
            return kKindOfRow[row];
    return -1;
}

} // namespace lumivar
