/*
 * The text form of one registry file (see platform/registry.h): parsing it
 * into keys and values and writing it back. Lines that are not values are
 * kept in place so that a rewrite loses nothing a person typed.
 */
#ifndef PLATFORM_REGISTRY_FILE_H
#define PLATFORM_REGISTRY_FILE_H

#include "platform/registry.h"

#include <string>
#include <vector>

namespace platform::regfile {

struct Line {
    bool is_value = false;
    std::string raw; /* the line as read, when it is not a value */
    std::string name;
    RegValue value;
};

struct Section {
    std::string path; /* full path, root name first */
    std::vector<Line> lines;
};

struct Document {
    std::vector<std::string> preamble; /* lines before the first section */
    std::vector<Section> sections;
};

Document parse (const std::string &text);
std::string format (const Document &doc);

/* ASCII lower case, for name comparison. */
std::string fold (const std::string &s);

/* `path` with its empty components dropped. */
std::string normalise (const std::string &path);

/* The full path of `key` below `root`, empty components dropped. */
std::string full_path (RegRoot root, const std::string &key);

/* The section of exactly `path` (any letter case), or null. */
Section *find_section (Document &doc, const std::string &path);

/* The value line of `name` (any letter case) in `section`, or null. */
Line *find_value (Section &section, const std::string &name);

/* True when `path` names a section or the parent of one. */
bool key_exists (const Document &doc, const std::string &path);

} // namespace platform::regfile

#endif
