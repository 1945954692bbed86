/*
 * The device id: 40 lower-case hexadecimal characters naming this
 * installation to servers (the "device_id" of every sign-in) and to the
 * daemon ("client_id"). It lives in the file "id" of the data folder, one
 * line without a line end, and never changes once written.
 *
 *     QString fatal;
 *     const QString id = loadDeviceId(dataDir, configDir, &fatal);
 *     if (id.isEmpty())
 *         exitWithError(fatal);
 *
 * Reading: the file's first line, trimmed, must be exactly 40 characters;
 * an empty file, another length or an unreadable file is fatal (the user
 * has to look at the data folder; a new id would make servers see a new
 * device). Without the file, the id of an older configuration ("ID" in
 * "tovik.conf" of the configuration folder, at the top level or in the
 * group "General") is adopted when it is 40 characters long; anything else
 * there is passed over and a new id is made from the system's random
 * source. The new or adopted id is then written (replacing the file whole);
 * a file that cannot be written is fatal.
 *
 * Warnings in the log say which way the id came. Fatal texts are
 * translated in the context "LumivarApplet". GUI thread.
 */
#ifndef TV_CLIENT_DEVICE_ID_H
#define TV_CLIENT_DEVICE_ID_H

#include <QString>

// The device id (see above); empty with the fatal text in `fatalError`.
QString loadDeviceId(const QString &dataDir, const QString &configDir, QString *fatalError);

// A new id: 20 bytes of the system's random source as 40 lower-case
// hexadecimal characters.
QString generateDeviceId();

#endif
