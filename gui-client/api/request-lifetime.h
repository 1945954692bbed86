/*
 * keepWhileRunning: the one way a web-API request is kept alive while it
 * runs, and released once it has answered.
 *
 *     auto *request = keepWhileRunning(new GetRepoRequest(account, id), this);
 *     connect(request, &GetRepoRequest::success, this, &RepoTab::onRepo);
 *     connect(request, &LumivarApiRequest::failed, this, &RepoTab::onRepoFailed);
 *     request->send();
 *
 * The owner becomes the request's parent, so that an owner that goes first
 * takes the request with it (its exchange and reply are dropped, no signal
 * follows). The request deletes itself (deleteLater) after its `success` or
 * `failed`: the slots connected to them still read it, the deletion waits
 * until they have returned. A holder that must cancel or replace a running
 * request keeps a QPointer to it and deletes it; nothing else deletes a
 * request.
 *
 * GUI thread only, like the requests; the owner lives on the same thread.
 */
#ifndef TV_CLIENT_REQUEST_LIFETIME_H
#define TV_CLIENT_REQUEST_LIFETIME_H

#include "lumivar-api-request.h"

template<typename Request>
Request *keepWhileRunning(Request *request, QObject *owner)
{
    request->setParent(owner);
    QObject::connect(request, &Request::success, request, &QObject::deleteLater);
    QObject::connect(request, &LumivarApiRequest::failed, request, &QObject::deleteLater);
    return request;
}

#endif
