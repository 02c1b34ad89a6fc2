#include "platform/long_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>

#include "support/temp_tree.h"

namespace kestrova::platform {
namespace {

using kestrova::testing::TempDir;

// 100 levels of 101 bytes: paths reach past PATH_MAX (4096 bytes) twice over.
constexpr int kLevels = 100;
const std::string kName(100, 'n');

size_t open_fd_count() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// The size of what path opens as, or -errno.
long long opened_size(const std::string& path, int flags = O_RDONLY | O_CLOEXEC) {
    const int fd = open_path(path.c_str(), path.size(), flags);
    if (fd < 0) return fd;
    struct stat st;
    const long long size = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    ::close(fd);
    return size;
}

int statx_error(const std::string& path, int flags, struct statx& sx) {
    return statx_path(path.c_str(), path.size(), flags, STATX_TYPE | STATX_SIZE, sx);
}

// The chain's folders from level `from` to level `to`, each as "/" and its name.
std::string levels(int from, int to) {
    std::string s;
    for (int level = from; level <= to; ++level) s += "/" + kName;
    return s;
}

class LongPath : public ::testing::Test {
protected:
    // Every folder of the chain also holds "l", a link to the next one; the bottom one holds
    // "file" and "link", a link to it.
    static void SetUpTestSuite() {
        tmp_ = new TempDir;
        bottom_ = testing::make_chain(tmp_->path(), kLevels, kName, [](int fd, int level) {
            if (::symlinkat(kName.c_str(), fd, "l") != 0) throw std::runtime_error("symlinkat");
            if (level == kLevels) {
                testing::file_at(fd, "file", 4321);
                if (::symlinkat("file", fd, "link") != 0) throw std::runtime_error("symlinkat");
            }
        });
    }
    static void TearDownTestSuite() { delete tmp_; }

    static inline TempDir* tmp_ = nullptr;
    static inline std::string bottom_;
};

TEST_F(LongPath, OpensAndStatsPathsTooLongForOneCall) {
    const size_t fds_before = open_fd_count();
    const std::string file = bottom_ + "/file";
    ASSERT_GT(file.size(), size_t{2 * PATH_MAX});
    EXPECT_EQ(opened_size(file), 4321);
    struct statx sx;
    ASSERT_EQ(statx_error(file, 0, sx), 0);
    EXPECT_EQ(sx.stx_size, 4321u);
    EXPECT_GE(opened_size(bottom_ + "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0) << "the bottom folder";

    // Missing past the first cut, missing at the end, a file on the way.
    const std::string root = tmp_->path();
    EXPECT_EQ(opened_size(root + levels(1, 60) + "/gone" + levels(62, kLevels) + "/file"), -ENOENT);
    EXPECT_EQ(opened_size(bottom_ + "/gone"), -ENOENT);
    EXPECT_EQ(statx_error(file + "/x", 0, sx), ENOTDIR);

    EXPECT_EQ(open_fd_count(), fds_before) << "nothing opened on the way stays open";
}

TEST_F(LongPath, LinksAreFollowedOnTheWayAndTheLastOneAsTheCallerAsks) {
    // A link, then separators over the place where a cut must fall: the link ends one part
    // and the separators begin the next.
    const std::string root = tmp_->path();
    std::string path = root + levels(1, 30) + "/l";
    path += std::string(PATH_MAX + 100 - path.size(), '/');
    path += levels(32, kLevels).substr(1) + "/file";
    ASSERT_GT(path.size(), size_t{2 * PATH_MAX});
    EXPECT_EQ(opened_size(path), 4321);

    const std::string link = bottom_ + "/link";
    EXPECT_EQ(opened_size(link), 4321);
    EXPECT_EQ(opened_size(link, O_RDONLY | O_NOFOLLOW | O_CLOEXEC), -ELOOP);
    struct statx sx;
    ASSERT_EQ(statx_error(link, AT_SYMLINK_NOFOLLOW, sx), 0);
    EXPECT_TRUE(S_ISLNK(sx.stx_mode));
    ASSERT_EQ(statx_error(link, 0, sx), 0);
    EXPECT_TRUE(S_ISREG(sx.stx_mode));
    EXPECT_EQ(sx.stx_size, 4321u);
}

}  // namespace
}  // namespace kestrova::platform
