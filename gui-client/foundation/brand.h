/*
 * The product's name in this build.
 *
 * The brand names the application's organisation (so the settings stores
 * live under it), the titles of message boxes, the client's registry key
 * ("SOFTWARE\<brand>") and the value that starts the client with the
 * session. kAppId names the client's desktop entries.
 */
#ifndef TV_CLIENT_BRAND_H
#define TV_CLIENT_BRAND_H

#include <QString>

// The brand text, "Tindervale".
QString getBrand();

// The desktop-entry id of the client ("tindervale" gives tindervale.desktop)
// and the word of its URL scheme.
inline constexpr char kAppId[] = "tindervale";
inline constexpr char kUrlScheme[] = "tindervale";

#endif
