/*
 * The one thread on which every exchange with the file server runs, and the
 * one network access manager those exchanges share.
 *
 * Downloads and uploads of the cloud file browser are many small objects,
 * but their HTTP traffic goes through one event loop of its own, so that a
 * slow disk or a large body never holds the GUI thread:
 *
 *     QThread *thread = transferThread();             // made and started on first use
 *     task->moveToThread(thread);                     // FileServerTask::start does this
 *     ...on that thread:
 *     QNetworkAccessManager *nam = transferAccessManager();
 *
 * The access manager is made on the transfer thread by the first exchange
 * that asks, and is only ever used there: it is parentless, follows no
 * redirect by itself (the tasks apply their own rules), gives up a
 * transfer that receives nothing for 30000 ms, and is registered with the
 * network policy (exchange-hooks.h) for the proxy. After
 * requestTransferAccessManagerReset (any thread; the network status detector
 * asks for it when the network failed) the next exchange gets a new manager
 * and the old one is deleted on the transfer thread; the tasks whose replies
 * went with it hear of it (QObject::destroyed) and end as network failures.
 *
 * Both are process-wide because every transfer task of the process, made
 * anywhere, shares them. The thread lives until the application object is
 * destroyed: then the manager is deleted on it and the thread is stopped
 * (waiting at most 10 s).
 */
#ifndef TV_CLIENT_TRANSFER_THREAD_H
#define TV_CLIENT_TRANSFER_THREAD_H

class QNetworkAccessManager;
class QThread;

// The transfer thread, made and started by the first call (any thread).
QThread *transferThread();

// The shared access manager; the transfer thread only.
QNetworkAccessManager *transferAccessManager();

// The next transferAccessManager gives a fresh manager. Any thread.
void requestTransferAccessManagerReset();

// The inactivity time-out of managers made from now on (30000 ms; tests
// shorten it). Call before the first transfer.
void setTransferAccessManagerTimeout(int milliseconds);

#endif
