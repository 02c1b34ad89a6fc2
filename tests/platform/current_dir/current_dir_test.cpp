#include "platform/current_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_tree.h"

namespace {

using kestrova::platform::absolute_from;

TEST(AbsoluteFrom, KeepsEveryComponentThatCouldMeanAnotherFile) {
    const struct {
        const char* path;
        const char* want;
    } cases[] = {
        {"x", "/w/x"},
        {"L/..", "/w/L/.."},        // the parent of L's target, when L is a link
        {"..", "/w/.."},
        {"../x", "/w/../x"},
        {"L/../victim", "/w/L/../victim"},
        {"a/./b", "/w/a/./b"},      // "a/." goes through a link a as "a/b" would
        {"L/.", "/w/L/."},
        // The working folder itself, and separators that mean nothing.
        {".", "/w"},
        {"./", "/w"},
        {".//./x", "/w/x"},
        {"x/", "/w/x"},
        {"x//", "/w/x"},
        {".x", "/w/.x"},
        {"..x", "/w/..x"},
        // Already absolute, or nothing: as given.
        {"/a/../b", "/a/../b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(absolute_from("/w", c.path), c.want) << c.path;
    }
    EXPECT_EQ(absolute_from("/", "x"), "/x");
    EXPECT_EQ(absolute_from("/", "."), "/");
}

TEST(CurrentDir, NamesTheWorkingFolderEvenPastThePathLimit) {
    kestrova::testing::TempDir dir;
    const std::string name(200, 'd');
    const std::string bottom = kestrova::testing::make_chain(dir.path(), 30, name, [](int, int) {});
    ASSERT_GT(bottom.size(), 4096u);
    const int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(back, 0);
    // Into the deep folder one level at a time: chdir takes no path past the limit.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(::chdir(name.c_str()), 0);
    const auto cwd = kestrova::platform::current_dir();
    const std::string abs = kestrova::platform::absolute_path("f");
    ASSERT_EQ(::fchdir(back), 0);
    ::close(back);
    ASSERT_TRUE(cwd.has_value());
    EXPECT_EQ(*cwd, bottom);
    EXPECT_EQ(abs, bottom + "/f");
}

}  // namespace
