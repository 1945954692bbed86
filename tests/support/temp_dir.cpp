/*
 * TempDir makes a unique folder with mkdtemp under the system temp directory. Its destructor
 * removes the folder recursively, after first giving the owner full permissions on every entry
 * that is not a link, so that read-only leftovers can be deleted. join only concatenates with "/",
 * and write and read work in binary on paths below the folder. source_dir prefers
 * TV_TEST_SOURCE_DIR over the TV_SOURCE_DIR set at build time.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tvtest {

TempDir::TempDir ()
{
    std::string tmpl = (fs::temp_directory_path () / "tvtest-XXXXXX").string ();
    if (!mkdtemp (tmpl.data ()))
        throw std::runtime_error ("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir ()
{
    // The error_code overloads keep the destructor from throwing; any failure is ignored.
    std::error_code ec;
    // Tests may leave read-only files and folders behind; make them removable.
    for (auto it = fs::recursive_directory_iterator (
             m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator (); it.increment (ec)) {
        if (!it->is_symlink ())
            fs::permissions (it->path (), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all (m_path, ec);
}

std::string TempDir::join (const std::string &rel) const
{
    return m_path + "/" + rel;
}

void TempDir::write (const std::string &rel, const std::string &content) const
{
    fs::path p = join (rel);
    fs::create_directories (p.parent_path ());
    std::ofstream out (p, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string TempDir::read (const std::string &rel) const
{
    std::ifstream in (join (rel), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf ();
    return ss.str ();
}

std::string source_dir ()
{
    const char *dir = std::getenv ("TV_TEST_SOURCE_DIR");
    return dir ? dir : TV_SOURCE_DIR;
}

} // namespace tvtest
