#include "platform/remove.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/utils/utf8.h"
#include "platform/listing.h"
#include "support/private_mounts.h"
#include "support/temp_tree.h"

namespace kestrova::platform {
namespace {

using kestrova::testing::TempDir;

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The temporary folder without symbolic links in its path (TMPDIR may have one), since the
// removal refuses paths that go through a link.
std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) throw std::runtime_error("realpath " + path);
    return buf;
}

// text with every "{base}" replaced by base.
std::string with_base(std::string text, const std::string& base) {
    for (size_t at; (at = text.find("{base}")) != std::string::npos;) text.replace(at, 6, base);
    return text;
}

size_t open_fd_count() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Where the outside folder lives in the link cases; it must come through whole.
void expect_outside_intact(const std::string& base) {
    EXPECT_TRUE(exists(base + "/outside/keep"));
    EXPECT_TRUE(exists(base + "/outside/sub/deep"));
}

TEST(RemovePermanently, LinksGoAsLinksAndTheirTargetsStay) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> setup;
        const char* queued;
        std::vector<const char*> gone;
        std::vector<const char*> kept;
    };
    const std::vector<Case> cases = {
        {"folder holding links to outside",
         [](const TempDir& t) {
             t.mkdir("q");
             t.file("q/f");
             t.symlink(t / "outside", "q/to_folder");
             t.symlink(t / "outside/keep", "q/to_file");
         },
         "q",
         {"q"},
         {}},
        {"queued link to a folder",
         [](const TempDir& t) { t.symlink(t / "outside", "link"); },
         "link",
         {"link"},
         {}},
        {"queued link with a trailing slash",
         [](const TempDir& t) { t.symlink(t / "outside", "link"); },
         "link/./",
         {"link"},
         {}},
        {"queued folder swapped for a link",
         [](const TempDir& t) {
             t.mkdir("q");
             t.file("q/f");
             if (::rename((t / "q").c_str(), (t / "moved").c_str()) != 0)
                 throw std::runtime_error("rename");
             t.symlink(t / "outside", "q");
         },
         "q",
         {"q"},
         {"moved/f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const std::string base = real_path(tmp.path());
        tmp.mkdir("outside");
        tmp.file("outside/keep", 10);
        tmp.mkdir("outside/sub");
        tmp.file("outside/sub/deep", 10);
        c.setup(tmp);

        EXPECT_EQ(remove_permanently(base + "/" + c.queued), std::nullopt);
        for (const char* p : c.gone) EXPECT_FALSE(exists(base + "/" + p)) << p;
        for (const char* p : c.kept) EXPECT_TRUE(exists(base + "/" + p)) << p;
        expect_outside_intact(base);
    }
}

TEST(RemovePermanently, RefusesAndFailsWithoutTouchingAnything) {
    struct Case {
        std::string queued;  // "{base}" stands for the temporary folder
        std::optional<std::string> result;
        std::vector<const char*> gone;  // besides these, everything stays
    };
    const std::vector<Case> cases = {
        {"", "not an absolute path: ", {}},
        {"a/f", "not an absolute path: a/f", {}},
        {"/", "is the root folder: /", {}},
        {"//.//", "is the root folder: /", {}},
        {"{base}/a/../a", "has a \"..\" component: {base}/a/../a", {}},
        {"{base}/link/f", "goes through a symbolic link: {base}/link", {}},
        {"{base}/a/link/sub", "goes through a symbolic link: {base}/a/link", {}},
        {"{base}/missing", "No such file or directory (os error 2)", {}},
        {"{base}/missing/f", "No such file or directory (os error 2)", {}},
        {"{base}/a/f/g", "Not a directory (os error 20)", {}},
        {"/{base}/./a//f/", std::nullopt, {"a/f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued);
        TempDir tmp;
        const std::string base = real_path(tmp.path());
        tmp.mkdir("a");
        tmp.file("a/f", 10);
        tmp.mkdir("a/sub");
        tmp.file("a/sub/g", 10);
        tmp.symlink(base + "/a", "link");
        tmp.symlink(base + "/a", "a/link");

        const auto result = remove_permanently(with_base(c.queued, base));
        if (c.result) {
            EXPECT_EQ(result, with_base(*c.result, base));
        } else {
            EXPECT_EQ(result, std::nullopt);
        }
        for (const char* p : {"a/f", "a/sub/g", "link", "a/link"}) {
            const bool should_be_gone =
                std::find(c.gone.begin(), c.gone.end(), std::string(p)) != c.gone.end();
            EXPECT_EQ(exists(base + "/" + p), !should_be_gone) << p;
        }
    }
}

// Names that are not valid UTF-8 show in the size tree in their lossy form; a queued name only
// identifies an entry when no sibling shows the same.
TEST(RemovePermanently, NamesTheTreeCannotTellApartAreRefused) {
    struct Case {
        std::vector<std::string> names;         // folders, each holding a file "f"
        std::string queued;                     // relative
        std::optional<std::string> refused_at;  // relative path named by the refusal
        std::vector<std::string> gone;
    };
    const std::string lossy = "x\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {{"x\xff", lossy}, "x\xff", "x\xff", {}},
        {{"x\xff", lossy}, lossy, lossy, {}},
        {{"x\xff", lossy}, lossy + "/f", lossy, {}},
        {{"x\xff"}, "x\xff", std::nullopt, {"x\xff"}},
        {{lossy}, lossy, std::nullopt, {lossy}},
        {{lossy, "x"}, lossy + "/f", std::nullopt, {lossy + "/f"}},
        // A truncated sequence is one invalid part, two stray bytes are two.
        {{"x\xff", "x\xE1\x80"}, "x\xE1\x80", "x\xE1\x80", {}},
        {{"x\xff\xff", "x\xE0\x80"}, "x\xff\xff", "x\xff\xff", {}},
        {{"x\xff", "x\xE0\x80"}, "x\xff", std::nullopt, {"x\xff"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utils::to_utf8_lossy(c.queued));
        TempDir tmp;
        const std::string base = real_path(tmp.path());
        for (const std::string& n : c.names) {
            tmp.mkdir(n);
            tmp.file(n + "/f", 10);
        }
        // The table agrees with the tree's own lossy form.
        const bool twins = c.names.size() == 2 &&
                           utils::to_utf8_lossy(c.names[0]) == utils::to_utf8_lossy(c.names[1]);
        EXPECT_EQ(twins, c.refused_at.has_value());

        const auto result = remove_permanently(base + "/" + c.queued);
        if (c.refused_at) {
            EXPECT_EQ(result, "ambiguous name (not valid UTF-8): " + base + "/" + *c.refused_at);
        } else {
            EXPECT_EQ(result, std::nullopt);
        }
        for (const std::string& n : c.names) {
            for (const std::string& p : {n, n + "/f"}) {
                const bool should_be_gone =
                    std::find(c.gone.begin(), c.gone.end(), p) != c.gone.end() ||
                    std::find(c.gone.begin(), c.gone.end(), n) != c.gone.end();
                EXPECT_EQ(exists(base + "/" + p), !should_be_gone) << utils::to_utf8_lossy(p);
            }
        }
    }
}

// Creates a chain of `depth` folders below dirfd, the first named top and the others "d", each
// holding a file "f" when files is set. Paths grow beyond PATH_MAX, hence the descriptors.
void make_chain(int dirfd, const char* top, int depth, bool files = true) {
    int fd = ::dup(dirfd);
    for (int level = 0; level < depth; ++level) {
        const char* name = level == 0 ? top : "d";
        if (::mkdirat(fd, name, 0755) != 0) throw std::runtime_error("mkdirat");
        const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) throw std::runtime_error("openat");
        ::close(fd);
        fd = next;
        if (files) ::close(::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    ::close(fd);
}

TEST(RemovePermanently, DeepAndWideTreesGoEntirely) {
    TempDir tmp;
    const std::string base = real_path(tmp.path());
    tmp.mkdir("q");
    tmp.mkdir("q/wide");
    // Names of 10 bytes take 32 bytes of a listing each: more than one batch holds.
    static_assert(10000 * 32 > kListingBufferBytes);
    for (int i = 0; i < 10000; ++i) tmp.file("q/wide/entry-" + std::to_string(10000 + i).substr(1));
    const int qfd = ::open((base + "/q").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int widefd = ::open((base + "/q/wide").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(qfd, 0);
    ASSERT_GE(widefd, 0);
    make_chain(qfd, "deep", 3000);
    // Chains deeper than the descriptor budget, spread over a folder too large for one listing:
    // coming back up from one, the walk has to find the rest of the folder again.
    for (int i = 0; i < 10; ++i) make_chain(widefd, ("chain" + std::to_string(i)).c_str(), 150);
    ::close(qfd);
    ::close(widefd);

    // A budget of descriptors far below the depth.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = 128;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const size_t fds_before = open_fd_count();
    const auto result = remove_permanently(base + "/q");
    const size_t fds_after = open_fd_count();
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(result, std::nullopt);
    EXPECT_FALSE(exists(base + "/q"));
    EXPECT_EQ(fds_after, fds_before);
}

TEST(RemovePermanently, AnItemWhosePathIsTooLongForOneCallGoes) {
    TempDir tmp;
    const std::string base = real_path(tmp.path());
    // 120 levels of 101 bytes; each holds a file "f".
    const std::string name(100, 'n');
    const std::string bottom = testing::make_chain(base, 120, name, [](int fd, int) { testing::file_at(fd, "f"); });
    // The folder at level 60, with the 60 levels below it: both longer than PATH_MAX.
    const std::string parent = bottom.substr(0, base.size() + 59 * (name.size() + 1));
    const std::string item = parent + "/" + name;
    ASSERT_GT(parent.size(), size_t{PATH_MAX});
    ASSERT_GT(bottom.size() - item.size(), size_t{PATH_MAX});

    EXPECT_EQ(remove_permanently(item), std::nullopt);
    // Its parent stays, with its own file only.
    int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; level <= 59 && dir >= 0; ++level) {
        const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    ASSERT_GE(dir, 0) << "the parent is gone too";
    struct stat st;
    EXPECT_EQ(::fstatat(dir, "f", &st, AT_SYMLINK_NOFOLLOW), 0);
    const int below = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    EXPECT_EQ(below, ENOENT);
    ::close(dir);

    EXPECT_EQ(remove_permanently(item), os_error_text(ENOENT)) << "gone is reported as such";
}

// ---------------------------------------------------------------------------------------------
// Mounts, made in a child process's own mount namespace so that they vanish with it.

struct Mount {
    const char* source;  // relative to the temporary folder
    const char* target;
    bool read_only = false;
};

// Runs remove_permanently(queued) in a child with the given bind mounts; its result as
// "removed" or the error text, none when mounts cannot be made here (not privileged).
std::optional<std::string> remove_with_mounts(const std::string& base,
                                              const std::vector<Mount>& mounts,
                                              const std::string& queued) {
    const auto bind = [&] {
        for (const Mount& m : mounts) {
            const std::string source = base + "/" + m.source;
            const std::string target = base + "/" + m.target;
            if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
            if (m.read_only && ::mount(nullptr, target.c_str(), nullptr,
                                       MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                return false;
            }
        }
        return true;
    };
    return testing::in_private_mounts(bind, [&] {
        const auto result = remove_permanently(queued);
        return result ? *result : std::string("removed");
    });
}

TEST(RemovePermanently, OtherMountsAreNeverEnteredNorRemoved) {
    struct Case {
        const char* what;
        std::vector<Mount> mounts;
        const char* queued;
        // "{base}" stands for the temporary folder, "{chain}" for the bottom of src/chain.
        const char* result;
        std::vector<const char*> gone;  // besides these, everything stays
    };
    const std::vector<Case> cases = {
        {"folder holding a mounted folder",
         {{"src", "q/deep/m"}},
         "q",
         "holds a mounted file system: {base}/q/deep/m",
         {"q/a", "q/deep/b", "q/fm"}},
        {"folder holding a mounted file",
         {{"src/keep", "q/fm"}},
         "q",
         "holds a mounted file system: {base}/q/fm",
         {"q/a", "q/deep"}},
        {"the mount point itself",
         {{"src", "q/deep/m"}},
         "q/deep/m",
         "is a mount point: {base}/q/deep/m",
         {}},
        {"read-only file",
         {{"src", "src", true}},
         "src/keep",
         "Read-only file system (os error 30)",
         {}},
        {"folder on a read-only mount",
         {{"src", "src", true}},
         "src/sub",
         "{base}/src/sub/keep2: Read-only file system (os error 30)",
         {}},
        // Deeper than the descriptor budget: the failures on the way up are not taken for
        // entries still to do when the folders are listed again.
        {"empty chain on a read-only mount",
         {{"src", "src", true}},
         "src/chain",
         "{base}/{chain}: Read-only file system (os error 30)",
         {}},
    };
    std::string chain = "src/chain";
    for (int i = 1; i < 150; ++i) chain += "/d";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const std::string base = real_path(tmp.path());
        tmp.mkdir("src");
        tmp.file("src/keep", 10);
        tmp.mkdir("src/sub");
        tmp.file("src/sub/keep2", 10);
        tmp.mkdir("q");
        tmp.file("q/a", 10);
        tmp.file("q/fm", 10);
        tmp.mkdir("q/deep");
        tmp.file("q/deep/b", 10);
        tmp.mkdir("q/deep/m");
        const int srcfd = ::open((base + "/src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(srcfd, 0);
        make_chain(srcfd, "chain", 150, false);
        ::close(srcfd);

        const auto result = remove_with_mounts(base, c.mounts, base + "/" + c.queued);
        if (!result) GTEST_SKIP() << "no mount namespace here (needs CAP_SYS_ADMIN)";
        std::string expected = with_base(c.result, base);
        if (const size_t at = expected.find("{chain}"); at != std::string::npos) {
            expected.replace(at, 7, chain);
        }
        EXPECT_EQ(*result, expected);
        for (const std::string& p :
             {std::string("src/keep"), std::string("src/sub/keep2"), chain, std::string("q"),
              std::string("q/a"), std::string("q/fm"), std::string("q/deep"),
              std::string("q/deep/b"), std::string("q/deep/m")}) {
            const bool should_be_gone =
                std::any_of(c.gone.begin(), c.gone.end(), [&](const char* g) {
                    const std::string prefix = std::string(g) + "/";
                    return p == g || p.rfind(prefix, 0) == 0;
                });
            EXPECT_EQ(exists(base + "/" + p), !should_be_gone) << p;
        }
    }
}

}  // namespace
}  // namespace kestrova::platform
