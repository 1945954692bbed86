/*
 * A private folder for one test, removed with everything in it when the
 * object goes away. Tests build their fixtures inside it.
 */
#ifndef TV_TEST_TEMP_DIR_H
#define TV_TEST_TEMP_DIR_H

#include <string>

namespace tvtest {

class TempDir {
public:
    TempDir ();
    ~TempDir ();
    TempDir (const TempDir &) = delete;
    TempDir &operator= (const TempDir &) = delete;

    const std::string &path () const { return m_path; }
    /* path() joined with `rel`. */
    std::string join (const std::string &rel) const;
    /* Writes `content` to `rel`, creating its parent folders. */
    void write (const std::string &rel, const std::string &content) const;
    /* The content of `rel`; empty when it cannot be read. */
    std::string read (const std::string &rel) const;

private:
    std::string m_path;
};

/* The top of the source tree, for scripts and fixtures kept there. */
std::string source_dir ();

} // namespace tvtest

#endif
