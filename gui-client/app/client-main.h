/*
 * The client's start: everything the program does once main has handed
 * over, up to the end of the event loop.
 *
 *   1. crash dumps (folder "crash-applet" of the configuration folder that
 *      $TOVIK_CONF_DIR names, before the command line is read);
 *   2. screen scaling, the application object (it does not quit when its
 *      last window closes), plugins looked for in the program's folder,
 *      the names ("Tindervale", "Tindervale Client"), translations, the
 *      style;
 *   3. the command line (command-line.h): "--delay" waits 1000 ms; "-c",
 *      "-d" and "-l" set $TOVIK_CONF_DIR, $LUMIVAR_DATA_DIR and
 *      $LOG_STDOUT (before the controller is built, so a normal start
 *      honours them too); then the first of "--stop", "--ping" and
 *      "--remove-user-data" acts and the process ends with status 0; a link
 *      of "-f" goes to the running client (status 0) or waits for this one;
 *   4. the client's services (client-services.h), then the application
 *      controller over them (lumivar-applet.h);
 *   5. another client of this user running (its pipes in the same runtime
 *      folder): it is asked to show itself ("Activated running instance of
 *      lumivar client", status 0), or, unreachable, the box "Tindervale
 *      Client is already running" (answered by a test through the
 *      environment, scripted-answer.h) and status -1;
 *   6. the icon font, LumivarApplet::start and the event loop, whose result
 *      is the status (1 after a fatal error).
 */
#ifndef TV_CLIENT_CLIENT_MAIN_H
#define TV_CLIENT_CLIENT_MAIN_H

// Runs the client with the program's arguments; the program's exit status.
int clientMain(int argc, char *argv[]);

#endif
