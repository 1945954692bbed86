#include "client-main.h"

#include "brand.h"
#include "client-services.h"
#include "command-line.h"
#include "crash-dump-handler.h"
#include "heap-arenas.h"
#include "icon-font.h"
#include "lumivar-applet.h"
#include "lumivar-proxy-style.h"
#include "menu-accessibility.h"
#include "message-boxes.h"
#include "open-local-helper.h"
#include "paths.h"
#include "process-helpers.h"
#include "running-instance.h"
#include "scripted-answer.h"
#include "system-helpers.h"
#include "translation-helper.h"
#include "uninstall-helper.h"

#include <QApplication>
#include <QThread>

#include <cstdio>

namespace {

const char kClientImage[] = "tindervale-client";
const int kDelayMs = 1000;

// What the command line asks for before the controller exists. True when
// the process is to end now with `status`. A link of the command line that
// no running client took is opened by this one, once it has the libraries.
bool actOnCommandLine(const CommandLine &line, int *status)
{
    if (line.delay)
        QThread::msleep(kDelayMs);
    if (!line.configDir.isNull())
        qputenv("TOVIK_CONF_DIR", line.configDir.toUtf8());
    if (!line.dataDir.isNull())
        qputenv("LUMIVAR_DATA_DIR", line.dataDir.toUtf8());
    if (line.logToStdout)
        qputenv("LOG_STDOUT", QByteArray());

    *status = 0;
    if (line.stop) {
        stopRunningInstance();
        return true;
    }
    if (line.ping) {
        pingRunningInstance();
        return true;
    }
    if (line.removeUserData) {
        removeUserData();
        return true;
    }
    return line.openLocalFile && OpenLocalHelper::sendUrlToRunningInstance(line.url);
}

} // namespace

int clientMain(int argc, char *argv[])
{
    limitHeapArenas();
    // First of all, so that a crash during start-up leaves a dump too. The
    // folder follows $TOVIK_CONF_DIR, not the command line read later.
    CrashDumpHandler::instance().init(pathJoin(defaultConfigDir(), QStringLiteral("crash-applet")));

    // Qt 6 scales and uses high-resolution pictures on its own; this only
    // settles the scale factors the user did not set.
    setupHiDpiScaleFactors();
    // Qt::AA_ShareOpenGLContexts is not set, though the web engine asks for
    // it: it makes Qt set up a GL driver at every start, tens of MiB with a
    // software GL, for the one web view that single sign-on shows. The web
    // view module makes the shared context itself when it is first used.

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Every menu readable by a screen reader each time it opens.
    app.installEventFilter(new MenuAccessibilityFilter(&app));
    // Plugins come from Qt's own folder and the program's, never from the
    // folder the client happened to be started in.
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());
    QApplication::setOrganizationName(getBrand());
    QApplication::setOrganizationDomain(QStringLiteral("tindervale.example"));
    QApplication::setApplicationName(QStringLiteral("%1 Client").arg(getBrand()));
    // After the names (they name the settings store holding the language)
    // and before any window.
    TranslationHelper::instance()->init();
    QApplication::setStyle(new LumivarProxyStyle);

    CommandLine line;
    QString error;
    if (!parseCommandLine(QCoreApplication::arguments(), &line, &error)) {
        fprintf(stderr, "%s\n", qUtf8Printable(error));
        return 1;
    }
    int status = 0;
    if (actOnCommandLine(line, &status))
        return status;

    // After the application object (its event loop serves them) and the
    // command line (which may set the folders); the controller goes first.
    ClientServices services;
    if (line.openLocalFile)
        services.openLocalHelper()->setPendingUrl(line.url);
    LumivarApplet applet(services);
    // A "--ping" or "--stop" run at this moment is no running client: it
    // would otherwise make this start give way to nobody.
    if (countProcessesSharingPipes(
                kClientImage,
                [](const QStringList &arguments) { return !isOneShotCommand(arguments); })
        >= 2) {
        if (OpenLocalHelper::activateRunningInstance()) {
            printf("Activated running instance of lumivar client\n");
            return 0;
        }
        answerFromEnvironment();
        showWarningBox(QObject::tr("%1 Client is already running").arg(getBrand()));
        return -1;
    }

    IconFont::instance();
    applet.start();
    if (applet.isExiting())
        return 1;
    return QApplication::exec();
}
