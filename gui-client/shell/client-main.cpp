#include "client-main.h"

#include "applet-log.h"
#include "brand.h"
#include "crash-dump-handler.h"
#include "icon-font.h"
#include "paths.h"
#include "translation-helper.h"

#include <QApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>

int clientMain(int argc, char *argv[])
{
    // First of all, so that a crash during start-up leaves a dump too. The
    // folder follows $TOVIK_CONF_DIR, not the command line read later.
    CrashDumpHandler::instance().init(pathJoin(defaultConfigDir(), QStringLiteral("crash-applet")));

    QApplication app(argc, argv);
    QApplication::setOrganizationName(getBrand());
    QApplication::setApplicationName(QStringLiteral("%1 Client").arg(getBrand()));
    // After the names (they name the settings store holding the language)
    // and before any window.
    TranslationHelper::instance()->init();

    const QByteArray configDir = defaultConfigDir().toUtf8();
    if (appletLogInit(configDir.constData()) < 0) {
        fprintf(stderr, "Failed to initialize log: %s\n", strerror(errno));
        return 1;
    }
    qInstallMessageHandler(qtMessageToGlibLog);
    qInfo("%s started", qPrintable(QApplication::applicationName()));
    IconFont::instance();
    return 0;
}
