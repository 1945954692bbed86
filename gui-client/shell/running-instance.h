/*
 * One-shot actions of the command line against the client that already
 * runs for this user, over its single-instance service
 * (lumivar-applet-rpc-server.h). Each prints one line to standard output
 * and returns; the caller then ends the process with status 0 whatever
 * the outcome:
 *
 *   "failed to connect to applet rpc server"  no client of this user runs
 *   "response: pong"                          pingRunningInstance answered
 *   "failed to send ping command"             the ping call failed
 *   "exit command: success" / "... failed"    stopRunningInstance
 *
 * The running client answers "exit" at once and then quits (its daemon
 * goes with it), so the stop line does not wait for the end.
 */
#ifndef TV_CLIENT_RUNNING_INSTANCE_H
#define TV_CLIENT_RUNNING_INSTANCE_H

void pingRunningInstance();
void stopRunningInstance();

#endif
