/*
 * Pins path_within, which tells whether a path is a folder itself or lies below it.
 */
#include "core/utils/paths.h"

#include <gtest/gtest.h>

namespace kestrova::utils {
namespace {

// Doubled slashes, "." components and a trailing slash carry no weight: /w//proj/./a counts as w,
// proj, a, which begins with w, proj. A leading slash does count, so a relative path is never
// within an absolute folder.
TEST(Paths, WithinComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* folder;
        bool within;
    } cases[] = {
        {"/w/proj", "/w/proj", true},  // the folder itself
        {"/w/proj/a/b", "/w/proj", true},
        {"/w//proj/./a", "/w/proj/", true},
        {"/w/proj/", "/w//proj", true},
        {"/w/project", "/w/proj", false},  // a longer name is another folder
        {"/w", "/w/proj", false},
        {"/anything", "/", true},
        {"/", "/", true},
        {"w/proj/a", "/w/proj", false},  // relative and absolute never meet
        {"/w/proj/a", "w/proj", false},
        {"w/proj/a", "w/proj", true},
        {"./w/a", "./w", true},
        {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
        EXPECT_EQ(path_within(c.path, c.folder), c.within);
    }
}

}  // namespace
}  // namespace kestrova::utils
