/*
 * Provides the command-line ping and stop against a running client: each connects with a fresh RPC
 * client, sends one command and prints a single result line.
 */
#include "running-instance.h"

#include "lumivar-applet-rpc-server.h"

#include <cstdio>

namespace {

void say(const char *line)
{
    // The line is flushed at once so it is out before the caller ends the process.
    fputs(line, stdout);
    fflush(stdout);
}

} // namespace

void pingRunningInstance()
{
    auto client = LumivarAppletRpcServer::getClient();
    if (!client->connect()) {
        say("failed to connect to applet rpc server\n");
        return;
    }
    QString answer;
    if (client->sendPingCommand(&answer)) {
        printf("response: %s\n", answer.toUtf8().constData());
        fflush(stdout);
    } else {
        say("failed to send ping command\n");
    }
}

void stopRunningInstance()
{
    auto client = LumivarAppletRpcServer::getClient();
    if (!client->connect()) {
        say("failed to connect to applet rpc server\n");
        return;
    }
    say(client->sendExitCommand() ? "exit command: success\n" : "exit command: failed\n");
}
