/*
 * Environment variables changed for one test and put back as they were
 * (set or unset) when the object goes away.
 */
#ifndef TV_TEST_SCOPED_ENV_H
#define TV_TEST_SCOPED_ENV_H

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tvtest {

// Each set or unset records the earlier value, or its absence, before changing the variable. The
// destructor replays the records newest first, so a name changed twice ends at its value from
// before the first change.
class ScopedEnv {
public:
    ScopedEnv () = default;
    ~ScopedEnv ()
    {
        for (auto it = m_saved.rbegin (); it != m_saved.rend (); ++it) {
            if (it->second)
                setenv (it->first.c_str (), it->second->c_str (), 1);
            else
                unsetenv (it->first.c_str ());
        }
    }
    ScopedEnv (const ScopedEnv &) = delete;
    ScopedEnv &operator= (const ScopedEnv &) = delete;

    void set (const std::string &name, const std::string &value)
    {
        save (name);
        setenv (name.c_str (), value.c_str (), 1);
    }
    void unset (const std::string &name)
    {
        save (name);
        unsetenv (name.c_str ());
    }

private:
    void save (const std::string &name)
    {
        // The getenv result is copied at once, since the setenv that follows may overwrite it.
        const char *v = getenv (name.c_str ());
        m_saved.emplace_back (name, v ? std::optional<std::string> (v) : std::nullopt);
    }

    // One entry per call, duplicates included; nullopt marks a variable that was not set.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace tvtest

#endif
