// The main of a program holding several Qt Test classes (test-program.h):
// runs the class named by its first argument with the remaining ones.
#include "test-program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

std::map<std::string, tvtest::TestClassMain> &classes()
{
    static std::map<std::string, tvtest::TestClassMain> all;
    return all;
}

} // namespace

tvtest::TestClassEntry::TestClassEntry(const char *name, TestClassMain main)
{
    if (!classes().emplace(name, main).second) {
        std::fprintf(stderr, "two test classes named %s in one program\n", name);
        std::abort();
    }
}

int main(int argc, char *argv[])
{
    const auto found = argc > 1 ? classes().find(argv[1]) : classes().end();
    if (found == classes().end()) {
        std::fprintf(stderr, "usage: %s CLASS [Qt Test options]\nclasses:", argv[0]);
        for (const auto &[name, main] : classes())
            std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    // The class sees the command line a program of its own would see.
    std::memmove(argv + 1, argv + 2, sizeof(char *) * (argc - 1));
    return found->second(argc - 1, argv);
}
