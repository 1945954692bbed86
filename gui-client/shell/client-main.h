/*
 * The client's start: what the program does once main has set up the
 * process. For now it only opens the client log in the configuration folder;
 * the application controller takes over here.
 */
#ifndef TV_CLIENT_CLIENT_MAIN_H
#define TV_CLIENT_CLIENT_MAIN_H

// Runs the client with the program's arguments; the program's exit status.
int clientMain(int argc, char *argv[]);

#endif
