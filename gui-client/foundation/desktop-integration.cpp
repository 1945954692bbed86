#include "desktop-integration.h"

#include "brand.h"
#include "registry-element.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QVector>

#include <thread>

#include <platform/desktop-entry.h>
#include <platform/registry.h>

namespace {

const char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kOpenFileOption[] = "-f";

QString programPath()
{
    return QCoreApplication::applicationFilePath();
}

} // namespace

int isAutoStartEnabled()
{
    return platform::autostart_enabled(kAppId) ? 1 : 0;
}

int setAutoStart(bool on)
{
    const std::string brand = getBrand().toStdString();
    std::string err;
    if (on) {
        const QString program = programPath();
        if (program.isEmpty())
            return -1;
        const std::string path = QDir::toNativeSeparators(program).toStdString();
        // The entry is what the desktop follows and what isAutoStartEnabled
        // reads; the Run value follows the entry, never the other way round.
        if (platform::autostart_enable(kAppId, brand, path, &err) < 0
            || platform::reg_set_value(RegistryRoot::CurrentUser, kRunKey, brand,
                                       platform::RegValue::string(path), &err)
                       < 0) {
            qWarning("Failed to create auto start value\n");
            qWarning("%s", err.c_str());
            return -1;
        }
        return 0;
    }
    // Off: both traces go. It fails when neither was there, or when the
    // entry is there and cannot be removed.
    const bool hadValue
            = platform::reg_delete_value(RegistryRoot::CurrentUser, kRunKey, brand) == 0;
    const QFileInfo entry(QString::fromStdString(platform::autostart_entry_path(kAppId)));
    const bool hadEntry = entry.exists() || entry.isSymLink();
    if ((!hadValue && !hadEntry) || (hadEntry && platform::autostart_disable(kAppId, &err) < 0)) {
        qWarning("Failed to remove auto start value");
        return -1;
    }
    return 0;
}

int registerUrlSchemeHandler()
{
    const QString program = QDir::toNativeSeparators(programPath());
    const QString key = QStringLiteral("Software\\Classes\\%1").arg(QLatin1String(kUrlScheme));
    const QString command
            = QStringLiteral("\"%1\" %2  \"%3\"")
                      .arg(program, QLatin1String(kOpenFileOption), QStringLiteral("%1"));
    struct Row
    {
        QString key;
        QString name;
        QString value;
    };
    const QVector<Row> rows = {
            {key, QString(), QStringLiteral("URL:%1 Protocol").arg(QLatin1String(kUrlScheme))},
            {key, QStringLiteral("URL Protocol"), QString()},
            {key + QStringLiteral("\\shell"), QString(), QString()},
            {key + QStringLiteral("\\shell\\open"), QString(), QString()},
            {key + QStringLiteral("\\shell\\open\\command"), QString(), command},
    };
    // A value that cannot be written leaves the others to be written.
    for (const Row &row : rows)
        RegistryElement(RegistryRoot::CurrentUser, row.key, row.name, row.value).add();

    std::string err;
    bool changed = false;
    if (platform::url_scheme_write_entry(kUrlScheme, kAppId, getBrand().toStdString(),
                                         program.toStdString(), {kOpenFileOption}, &changed, &err)
        < 0) {
        qWarning("Failed to register the URL scheme: %s", err.c_str());
        return -1;
    }
    // The desktop's helpers take seconds on a busy desktop, and are needed
    // only when the entry is new or different: they run on a thread of
    // their own, which nobody waits for.
    if (changed)
        std::thread([] {
            std::string helperErr;
            platform::url_scheme_refresh_handlers(kUrlScheme, kAppId, &helperErr);
            if (!helperErr.empty())
                qWarning("Registering the URL scheme: %s", helperErr.c_str());
        }).detach();
    return 0;
}
