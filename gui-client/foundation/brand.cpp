/*
 * Keeps the brand as UTF-8 bytes and converts it per call.
 */
#include "brand.h"

namespace {
const char kBrand[] = "Tindervale";
}

QString getBrand()
{
    return QString::fromUtf8(kBrand);
}
