#include "event-page-merge.h"

namespace {

// Whether `event` joins `kept`: older than every kept activity, or as old
// as the oldest and not among those.
bool isNew(const std::vector<LumvEvent> &kept, const LumvEvent &event)
{
    if (kept.empty())
        return true;
    const qint64 oldest = kept.back().timestamp;
    if (event.timestamp > oldest)
        return false;
    if (event.timestamp < oldest)
        return true;
    // Kept activities are newest first: those of the oldest time are the
    // tail of the list.
    for (auto it = kept.rbegin(); it != kept.rend() && it->timestamp == oldest; ++it) {
        if (sameEvent(*it, event))
            return false;
    }
    return true;
}

} // namespace

bool sameEvent(const LumvEvent &a, const LumvEvent &b)
{
    return a.timestamp == b.timestamp && a.repoId == b.repoId && a.commitId == b.commitId
           && a.opType == b.opType && a.desc == b.desc && a.opDesc == b.opDesc
           && a.author == b.author && a.repoName == b.repoName;
}

std::vector<LumvEvent> mergeEventPage(std::vector<LumvEvent> *kept,
                                      const std::vector<LumvEvent> &page)
{
    std::vector<LumvEvent> added;
    // Judged against the list as it was before the page: the page's own
    // equal-time activities must not hide one another.
    for (const LumvEvent &event : page) {
        if (isNew(*kept, event))
            added.push_back(event);
    }
    kept->insert(kept->end(), added.begin(), added.end());
    return added;
}
