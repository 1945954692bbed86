/*
 * The default context answers with nothing; a file-local holder keeps the registered context that
 * the two free functions read and swap.
 */
#include "application-context.h"

#include "registered-interface.h"

QString ApplicationContext::uniqueClientId()
{
    return QString();
}

QString ApplicationContext::dataDir()
{
    return QString();
}

bool ApplicationContext::inExit()
{
    return false;
}

void ApplicationContext::exitWithError(const QString &message)
{
    // The "%s" format prints a message containing % signs as it stands.
    qCritical("%s", qUtf8Printable(message));
}

namespace {
RegisteredInterface<ApplicationContext> g_context;
} // namespace

ApplicationContext *applicationContext()
{
    return g_context.get();
}

ApplicationContext *setApplicationContext(ApplicationContext *context)
{
    return g_context.set(context);
}
