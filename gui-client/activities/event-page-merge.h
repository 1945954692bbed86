/*
 * Joining a further page of activities to those already shown.
 *
 * The server lists activities newest first and counts pages from the top,
 * so activities that arrive while the user reads page 1 push older ones
 * down: page 2 then starts with some that page 1 showed already. Several
 * activities often share one time (one commit that changed several files),
 * and a page boundary may fall between them.
 *
 *     std::vector<LumvEvent> shown;
 *     auto added = mergeEventPage(&shown, page1);   // all of page 1
 *     added = mergeEventPage(&shown, page2);        // only what is new
 *
 * An activity of the page is appended unless the kept list holds an equal
 * one (same time, library, commit, operation, object and author) or it is
 * newer than the oldest kept activity (it arrived after the first page was
 * read; the next refresh shows it at the top). Activities with the oldest
 * kept time that are not kept yet are appended, so none is lost at a page
 * boundary.
 */
#ifndef TV_CLIENT_EVENT_PAGE_MERGE_H
#define TV_CLIENT_EVENT_PAGE_MERGE_H

#include "activity-requests.h"

#include <vector>

// Appends the new activities of `page` to `kept`, in page order, and
// returns them.
std::vector<LumvEvent> mergeEventPage(std::vector<LumvEvent> *kept,
                                      const std::vector<LumvEvent> &page);

// True when both describe the same activity.
bool sameEvent(const LumvEvent &a, const LumvEvent &b);

#endif
