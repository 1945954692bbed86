/*
 * Reads the server-info and account-info replies into ServerInfo and AccountInfo records. Each
 * requestSuccess parses the body as JSON and stops when parseJsonReply gives nothing. Otherwise it
 * copies the known members into a fresh record and emits it.
 */
#include "server-info-requests.h"

#include "json-helpers.h"
#include "urls.h"

#include <QVariantMap>

ServerInfoRequest::ServerInfoRequest(const Account &account)
    : LumivarApiRequest(account.getAbsoluteUrl("api2/server-info/"), Get, account.token),
      m_account(account)
{ }

// No token is passed, so this call carries no account credentials, and m_account stays
// default-constructed.
ServerInfoRequest::ServerInfoRequest(const QUrl &serverUrl)
    : LumivarApiRequest(urlJoin(serverUrl, "api2/server-info/"), Get)
{ }

void ServerInfoRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "");
    if (!json)
        return;
    const QVariantMap map = mapFromJson(json.get());
    ServerInfo info;
    // Each member is applied only when present, so a reply without, for example, "features" keeps
    // the record's default there instead of handing an empty list to the parser.
    if (map.contains("version"))
        info.parseVersionString(map.value("version").toString());
    if (map.contains("encrypted_library_version"))
        info.parseEncryptedLibraryVersion(map.value("encrypted_library_version").toString());
    if (map.contains("features"))
        info.parseFeatureStrings(map.value("features").toStringList());
    if (map.contains("desktop-custom-logo"))
        info.customLogo = map.value("desktop-custom-logo").toString();
    if (map.contains("desktop-custom-brand"))
        info.customBrand = map.value("desktop-custom-brand").toString();
    if (map.contains("encrypted_library_pwd_hash_algo"))
        info.encryptedLibraryPwdHashAlgo = map.value("encrypted_library_pwd_hash_algo").toString();
    if (map.contains("encrypted_library_pwd_params"))
        info.encryptedLibraryPwdHashParams = map.value("encrypted_library_pwd_params").toString();
    emit success(info);
}

FetchAccountInfoRequest::FetchAccountInfoRequest(const Account &account)
    : LumivarApiRequest(account.getAbsoluteUrl("api2/account/info/"), Get, account.token),
      m_account(account)
{ }

void FetchAccountInfoRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "FetchAccountInfoRequest: ");
    if (!json)
        return;
    const QVariantMap map = mapFromJson(json.get());
    AccountInfo info;
    // QVariantMap::value gives an invalid variant for an absent key, so absent text reads as empty
    // and absent quotas as 0.
    info.email = map.value("email").toString();
    info.name = map.value("name").toString();
    info.contactEmail = map.value("contact_email").toString();
    info.totalStorage = map.value("total").toLongLong();
    info.usedStorage = map.value("usage").toLongLong();
    // Example: {"name": "", "nickname": "x"} yields the name "x"; a non-empty name leaves nickname
    // unread.
    if (info.name.isEmpty())
        info.name = map.value("nickname").toString();
    emit success(info);
}

#include "moc_server-info-requests.cpp"
