/*
 * Implements the account values. ServerInfo parses, lists and sets its feature flags through the
 * one kFeatures table, so a name added there is known to all three at once. Versions are read from
 * dotted text and compared by packing both sides into a single number. Account builds URLs, its
 * signature and its display e-mail from its server URL, username and account information.
 */
#include "account.h"

#include "text-helpers.h"
#include "urls.h"

namespace {

// Feature names and the flags they set, in the order they are listed.
struct Feature
{
    const char *name;
    // The ServerInfo member the name sets, applied with this->* so one loop serves every flag.
    bool ServerInfo::*flag;
    // False keeps the flag out of getFeatureStrings, and so out of the stored features row, while
    // setFeature still accepts its name.
    bool listed;
};

// The order here is the order of getFeatureStrings; a name matches only exactly, case included.
const Feature kFeatures[] = {
        {"lumivar-pro", &ServerInfo::proEdition, true},
        {"office-preview", &ServerInfo::officePreview, true},
        {"file-search", &ServerInfo::fileSearch, true},
        {"disable-sync-with-any-folder", &ServerInfo::disableSyncWithAnyFolder, true},
        // Known but neither listed nor stored: it is read afresh from the server.
        {"client-sso-via-local-browser", &ServerInfo::clientSSOViaLocalBrowser, false},
};

// Versions packed for comparison; unsigned, as older servers' numbers wrap.
quint32 packVersion(int major, int minor, int patch)
{
    // Major takes the bits from 20 up, minor bits 10 to 19 and patch bits 0 to 9: 7.0.1 packs to
    // 7340033 and 6.3.4 to 6294532, so 7.0.1 is at least 6.3.4. A minor or patch of 1024 or more
    // spills into the next field.
    return quint32(major) * 1048576u + quint32(minor) * 1024u + quint32(patch);
}

} // namespace

QString ServerInfo::getVersionString() const
{
    return QStringLiteral("%1.%2.%3").arg(majorVersion).arg(minorVersion).arg(patchVersion);
}

QStringList ServerInfo::getFeatureStrings() const
{
    QStringList features;
    for (const Feature &feature : kFeatures) {
        // A flag that is set but unlisted, such as clientSSOViaLocalBrowser, is left out.
        if (feature.listed && this->*feature.flag)
            features.append(QString::fromLatin1(feature.name));
    }
    return features;
}

bool ServerInfo::setFeature(const QString &feature, bool value)
{
    for (const Feature &entry : kFeatures) {
        if (feature == QLatin1String(entry.name)) {
            // The first entry with the name wins and the loop returns at once.
            this->*entry.flag = value;
            return true;
        }
    }
    return false;
}

void ServerInfo::parseFeatureStrings(const QStringList &features)
{
    // Only sets flags to true, so a flag not named keeps its value; an empty name, which splitting
    // an empty text yields, matches nothing.
    for (const QString &feature : features)
        setFeature(feature, true);
}

bool ServerInfo::parseVersionString(const QString &version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    // Checked before any assignment, so "7.0" leaves all three numbers as they were; parts after
    // the third are ignored.
    if (parts.size() < 3)
        return false;
    majorVersion = parts[0].toInt();
    minorVersion = parts[1].toInt();
    patchVersion = parts[2].toInt();
    return true;
}

void ServerInfo::parseEncryptedLibraryVersion(const QString &text)
{
    encryptedLibraryVersion = text.toInt();
}

bool ServerInfo::operator==(const ServerInfo &other) const
{
    return majorVersion == other.majorVersion && minorVersion == other.minorVersion
           && patchVersion == other.patchVersion
           && encryptedLibraryVersion == other.encryptedLibraryVersion
           && proEdition == other.proEdition && officePreview == other.officePreview
           && fileSearch == other.fileSearch
           && disableSyncWithAnyFolder == other.disableSyncWithAnyFolder
           && customBrand == other.customBrand && customLogo == other.customLogo
           && encryptedLibraryPwdHashAlgo == other.encryptedLibraryPwdHashAlgo
           && encryptedLibraryPwdHashParams == other.encryptedLibraryPwdHashParams;
}

Account::Account(const QUrl &serverUrl, const QString &username, const QString &token,
                 qint64 lastVisited, bool isShibboleth, bool isAutomaticLogin,
                 const QString &t2faToken)
    : serverUrl(serverUrl),
      username(username),
      token(token),
      lastVisited(lastVisited),
      isShibboleth(isShibboleth),
      isAutomaticLogin(isAutomaticLogin),
      t2faToken(t2faToken)
{ }

QUrl Account::getAbsoluteUrl(const QString &relativePath) const
{
    return urlJoin(serverUrl, relativePath);
}

QString Account::getSignature() const
{
    if (token.isEmpty())
        return QString();
    // The host is taken fully decoded and joined to the username with no separator before hashing.
    return md5Hex(serverUrl.host(QUrl::FullyDecoded) + username).left(7);
}

bool Account::isAtLeastVersion(int major, int minor, int patch) const
{
    // Both sides are packed the same way; a default ServerInfo (0.0.0) is at least only 0.0.0.
    return packVersion(serverInfo.majorVersion, serverInfo.minorVersion, serverInfo.patchVersion)
           >= packVersion(major, minor, patch);
}

bool Account::isProAtLeast(int major, int minor, int patch) const
{
    // The edition is checked first; a server that is not professional never reaches the version
    // test.
    return serverInfo.proEdition && isAtLeastVersion(major, minor, patch);
}

QString Account::displayEmail() const
{
    return accountInfo.contactEmail.isEmpty() ? accountInfo.email : accountInfo.contactEmail;
}

bool Account::operator==(const Account &other) const
{
    return serverUrl == other.serverUrl && username == other.username;
}
