/*
 * Account, ServerInfo and AccountInfo: one login of the client on one
 * server, what that server reported about itself, and the account's names
 * and quota.
 *
 * All three are plain copyable values, declared to Qt's meta-type system so
 * that they travel in signals. Everybody holds Account by copy; the account
 * store (account-manager.h) keeps the list and hands out copies.
 *
 *     Account account(QUrl("https://files.example.org"), "ann@example.org", token);
 *     account.getAbsoluteUrl("api2/repos/");   // https://files.example.org/api2/repos/
 *     account == other;                        // same server URL and username
 *     account.getSignature();                  // 7 hex digits keying per-account data
 *     account.isProAtLeast(7, 0, 0);
 *
 * Two accounts are the same login when their server URL (URL equality: a
 * trailing "/" makes a difference) and username (exactly) are equal; the
 * token, times, flags and the server and account information take no part.
 */
#ifndef TV_CLIENT_ACCOUNT_H
#define TV_CLIENT_ACCOUNT_H

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>

class ServerInfo
{
public:
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
    // The encryption version the server uses for new encrypted libraries.
    int encryptedLibraryVersion = 2;
    // Features, by their names "lumivar-pro", "office-preview",
    // "file-search", "disable-sync-with-any-folder" and
    // "client-sso-via-local-browser".
    bool proEdition = false;
    bool officePreview = false;
    bool fileSearch = false;
    bool disableSyncWithAnyFolder = false;
    bool clientSSOViaLocalBrowser = false;
    QString customBrand;
    // Address of the server's desktop logo.
    QString customLogo;
    // Password hashing of new encrypted libraries.
    QString encryptedLibraryPwdHashAlgo;
    QString encryptedLibraryPwdHashParams;

    // "major.minor.patch".
    QString getVersionString() const;
    // The set flags' feature names, in the order of the members above;
    // clientSSOViaLocalBrowser is never listed (nor stored).
    QStringList getFeatureStrings() const;
    // Sets the flag named exactly `feature` to `value`: true; false, with
    // nothing changed, for another name.
    bool setFeature(const QString &feature, bool value);
    // Sets every named flag; unknown names are skipped, unnamed flags kept.
    void parseFeatureStrings(const QStringList &features);
    // Reads "major.minor.patch[.more]": false, with the version unchanged,
    // for fewer than three dot-separated parts; a part that is not a number
    // reads 0 ("7..1" is 7.0.1).
    bool parseVersionString(const QString &version);
    // A base-10 number; 0 for a text that is not one.
    void parseEncryptedLibraryVersion(const QString &text);

    // Every member but clientSSOViaLocalBrowser.
    bool operator==(const ServerInfo &other) const;
    bool operator!=(const ServerInfo &other) const { return !(*this == other); }
};

class AccountInfo
{
public:
    QString email;
    // Display name.
    QString name;
    QString contactEmail;
    // Quota and use, in bytes.
    qint64 totalStorage = 0;
    qint64 usedStorage = 0;
};

class Account
{
public:
    Account() = default;
    Account(const QUrl &serverUrl, const QString &username, const QString &token,
            qint64 lastVisited = 0, bool isShibboleth = false, bool isAutomaticLogin = true,
            const QString &t2faToken = QString());

    ServerInfo serverInfo;
    AccountInfo accountInfo;
    QUrl serverUrl;
    // The sign-in name; the daemon records it with each synced library as
    // the library's "email".
    QString username;
    // The web-API token; empty when signed out or expired.
    QString token;
    // Milliseconds since the epoch of the last save, as read from the store.
    qint64 lastVisited = 0;
    // Signed in through web single sign-on.
    bool isShibboleth = false;
    // Used again at the next start without asking for the password.
    bool isAutomaticLogin = true;
    // The two-factor device token the server handed out at sign-in.
    QString t2faToken;

    // Has a token.
    bool isValid() const { return !token.isEmpty(); }
    // `relativePath` below the server address, with exactly one "/" between.
    QUrl getAbsoluteUrl(const QString &relativePath) const;
    // The first 7 hex digits of MD5(host + username); empty without token.
    // The same on every port and scheme of one host.
    QString getSignature() const;
    // The server's version is at least major.minor.patch.
    bool isAtLeastVersion(int major, int minor, int patch) const;
    // A professional-edition server of at least that version.
    bool isProAtLeast(int major, int minor, int patch) const;
    // The e-mail by which the account is shown: the contact e-mail of its
    // account information when there is one, else that information's
    // e-mail.
    QString displayEmail() const;

    bool operator==(const Account &other) const;
    bool operator!=(const Account &other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(ServerInfo)
Q_DECLARE_METATYPE(AccountInfo)
Q_DECLARE_METATYPE(Account)

#endif
