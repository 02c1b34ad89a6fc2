/*
 * Saves files through replace_file and replace_file_streamed and compares what is on disk
 * afterwards: the target's bytes and, where they matter, its mode, whether it is a link, and the
 * names in its folder. A full listing makes a stray temporary file fail a test just as wrong bytes
 * do. Each case starts from its own TempDir, so nothing carries over between them. A save that
 * worked returns nullopt, and one that failed returns the error text. The file system cases run
 * the save in a child process, which sends its findings back as one string.
 */
#include "platform/replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/listing.h"
#include "support/private_mounts.h"
#include "support/temp_tree.h"
#include "folder_files.h"

namespace kestrova::platform {
namespace {

using kestrova::testing::TempDir;

// lstat looks at the entry itself, so a dangling link still counts as a link; a missing path gives
// false.
bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// stat follows links, so for a link this is the mode of the file behind it. The mask drops the
// file type and keeps the permission, setuid, setgid and sticky bits. A failed stat gives 0, which
// no test here expects.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Hands out the given names in order, then fresh ones nobody planted.
TempNameSource names_from(std::vector<std::string> names) {
    // The lambda is mutable because the position in the list has to survive from call to call. The
    // same counter numbers the fresh names: with one given name, the second call ends in
    // ".fresh-1" and the third in ".fresh-2", so no name comes twice.
    return [names = std::move(names), next = size_t{0}](std::string_view base) mutable {
        if (next < names.size()) return names[next++];
        return "." + std::string(base) + ".fresh-" + std::to_string(next++);
    };
}

// Sets the umask for one test, so that expected modes do not depend on the runner's.
class Umask {
  public:
    // umask can only be read by setting it, so the call that installs the new mask also yields the
    // old one for the destructor. The mask belongs to the whole process and would otherwise leak
    // into later tests.
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

  private:
    mode_t old_;
};

// Names the earlier writers of saved scans, settings and cloud accounts wrote through, and
// the helper's own pattern. A link or file planted at any of them, even when the helper
// happens to draw that very name, is left alone and does not redirect the write.
TEST(ReplaceFile, EntriesPlantedAtTemporaryNamesAreNeverWrittenOrFollowed) {
    // Each kind exposes a different mistake: following Link overwrites the victim, reusing File
    // destroys the planted content, and following DanglingLink creates a new file in "elsewhere".
    enum class Planted { Link, File, DanglingLink };
    struct Case {
        const char* what;
        const char* target;
        const char* planted_name;
        Planted planted;
    };
    const Case cases[] = {
        {"scan: link at FILE.tmp", "scan.bin", "scan.bin.tmp", Planted::Link},
        {"scan: file at FILE.tmp", "scan.bin", "scan.bin.tmp", Planted::File},
        {"scan: dangling link at FILE.tmp", "scan.bin", "scan.bin.tmp", Planted::DanglingLink},
        {"settings: link", "settings.json", ".settings.json.tmp-0123456789abcdef", Planted::Link},
        {"settings: file", "settings.json", ".settings.json.tmp-0123456789abcdef", Planted::File},
        {"accounts: link", "cloud_tokens.json", "cloud_tokens.json.tmp-0123456789abcdef",
         Planted::Link},
        {"accounts: file", "cloud_tokens.json", "cloud_tokens.json.tmp-0123456789abcdef",
         Planted::File},
        {"accounts: dangling link", "cloud_tokens.json", "cloud_tokens.json.tmp-0123456789abcdef",
         Planted::DanglingLink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        t.mkdir("dir");
        t.mkdir("elsewhere");
        const std::string victim = t.file("elsewhere/victim");
        write(victim, "victim content");
        const std::string planted = t / ("dir/" + std::string(c.planted_name));
        switch (c.planted) {
            case Planted::Link:
                t.symlink(victim, "dir/" + std::string(c.planted_name));
                break;
            case Planted::File:
                write(planted, "planted content");
                break;
            case Planted::DanglingLink:
                // The link points at a name that does not exist. Opening it with plain O_CREAT
                // would create that file, and the listing of "elsewhere" would then show more than
                // "victim".
                t.symlink(t / "elsewhere/created-through-link",
                          "dir/" + std::string(c.planted_name));
                break;
        }
        const std::string target = t / ("dir/" + std::string(c.target));
        write(target, "old");

        // The first name tried is the planted one, so the helper meets it for sure.
        const auto result = replace_file(target, "new content", {}, names_from({c.planted_name}));

        EXPECT_EQ(result, std::nullopt);
        EXPECT_EQ(read(target), "new content");
        // Reading the target is not enough: if the planted link had served as the temporary file,
        // the rename would have moved the link onto the target, and a read through it would still
        // show the new content.
        EXPECT_FALSE(is_link(target));
        EXPECT_EQ(read(victim), "victim content");
        EXPECT_EQ(names_in(t / "elsewhere"), std::vector<std::string>{"victim"});
        if (c.planted == Planted::File) {
            EXPECT_EQ(read(planted), "planted content");
        } else {
            EXPECT_TRUE(is_link(planted));
        }
        std::vector<std::string> expected{c.target, c.planted_name};
        // names_in returns sorted names, and the order of these two depends on the case:
        // ".settings.json.tmp-0123456789abcdef" sorts before its target, "scan.bin.tmp" after it.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(t / "dir"), expected) << "the temporary file is gone";
    }
}

// With the real, random names too: what the first version of the saved-scan writer followed.
TEST(ReplaceFile, LinkAtTheOldFixedNameIsLeftAlone) {
    TempDir t;
    const std::string victim = t.file("victim");
    write(victim, "root-owned content");
    t.symlink(victim, "scan.bin.tmp");
    const std::string target = t / "scan.bin";

    EXPECT_EQ(replace_file(target, "scan bytes"), std::nullopt);
    EXPECT_EQ(read(target), "scan bytes");
    EXPECT_EQ(read(victim), "root-owned content");
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"scan.bin", "scan.bin.tmp", "victim"}));
}

TEST(ReplaceFile, EveryNameTakenGivesUpWithoutTouchingAnything) {
    TempDir t;
    const std::string victim = t.file("victim");
    write(victim, "victim content");
    t.symlink(victim, "taken");
    const std::string target = t / "out";
    write(target, "old");

    // This source gives the same occupied name on each call, so the save ends only if it limits
    // its own attempts. The error is then that of the last collision, EEXIST.
    const auto result = replace_file(target, "new", {}, [](std::string_view) { return "taken"; });

    EXPECT_EQ(result, os_error_text(EEXIST));
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(read(victim), "victim content");
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"out", "taken", "victim"}));
}

TEST(ReplaceFile, WritesWholeContentOfAnySize) {
    // 3145745 bytes, so that pieces of 1000 do not come out even: 3145 full ones and a last one of
    // 745.
    const std::string big(3 * 1024 * 1024 + 17, 'x');
    // The binary case passes its length of 4, because a string built from the literal alone would
    // end at the leading zero byte.
    const struct {
        const char* what;
        std::string bytes;
        bool existed;
    } cases[] = {
        {"new empty file", "", false},
        {"new file", "content", false},
        {"replaces a longer file", "short", true},
        {"several megabytes", big, true},
        {"bytes that are not text", std::string("\0\xff\n\0", 4), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const std::string target = t / "out";
        // The old content is 100 bytes, longer than "short", so writing over it without truncating
        // would leave a visible tail.
        if (c.existed) write(target, std::string(100, 'o'));
        EXPECT_EQ(replace_file(target, c.bytes), std::nullopt);
        EXPECT_EQ(read(target), c.bytes);
        EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"out"});
        // The same content handed over in pieces of 1000 bytes.
        std::remove(target.c_str());
        // Puts back the starting state for the second save: cases for a new file must again find
        // no target.
        if (c.existed) write(target, std::string(100, 'o'));
        EXPECT_EQ(replace_file_streamed(target, [&](const PieceWriter& piece) {
                      // For empty content the loop never runs and no piece is handed over, yet the
                      // save must still produce an empty file.
                      for (size_t i = 0; i < c.bytes.size(); i += 1000) {
                          if (!piece(std::string_view(c.bytes).substr(i, 1000))) return false;
                      }
                      return true;
                  }),
                  std::nullopt);
        EXPECT_EQ(read(target), c.bytes);
        EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"out"});
    }
}

TEST(ReplaceFile, AbandonedStreamLeavesTheTargetAlone) {
    TempDir t;
    const std::string target = t / "out";
    write(target, "old");
    // The piece is written first and only then does the callback return false, so the save is
    // given up with data already in its temporary file.
    const auto failed = replace_file_streamed(target, [](const PieceWriter& piece) {
        return piece("part of the new content") && false;
    });
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->find("Operation canceled"), std::string::npos) << *failed;
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"out"});
}

TEST(ReplaceFile, ModesOfTheNewFile) {
    // Held for the whole loop. With 022, a requested 0666 becomes 0644, while 0600 has no bits to
    // lose.
    const Umask umask(022);
    // Keeping 0666 under this umask cannot come from creating the file with that mode, which would
    // give 0644; the mode has to be set explicitly as well.
    const struct {
        const char* what;
        std::optional<mode_t> existing;  // mode of a file already there
        ReplaceOptions options;
        mode_t expected;
    } cases[] = {
        {"new file, umask applies", std::nullopt, {.mode = 0666}, 0644},
        {"owner-only file", std::nullopt, {.mode = 0600}, 0600},
        {"owner-only over a wider file", 0644, {.mode = 0600}, 0600},
        {"kept from the old file", 0640, {.mode = 0666, .keep_mode = true}, 0640},
        {"kept even where the umask would clear it", 0666, {.mode = 0600, .keep_mode = true}, 0666},
        {"nothing to keep", std::nullopt, {.mode = 0666, .keep_mode = true}, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const std::string target = t / "out";
        if (c.existing) {
            write(target, "old");
            // The file was created under the umask, so its exact mode needs a chmod, which the
            // umask does not affect.
            ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
        }
        EXPECT_EQ(replace_file(target, "new", c.options), std::nullopt);
        EXPECT_EQ(mode_of(target), c.expected);
    }
}

TEST(ReplaceFile, SymbolicLinkAtTheTarget) {
    const struct {
        const char* what;
        bool through_link;
        bool dangling;
        bool link_stays;
        const char* link_target_content;  // none: the link's target does not exist afterwards
    } cases[] = {
        {"written through", true, false, true, "new"},
        {"replaced as an entry", false, false, false, "old"},
        {"dangling link replaced", true, true, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        t.mkdir("dotfiles");
        t.mkdir("support");
        const std::string real = t / "dotfiles/real.json";
        if (!c.dangling) {
            write(real, "old");
            // 0600 differs from the 0644 in the options. Finding it afterwards means the mode was
            // kept when writing through the link, and that the file was untouched when the link
            // itself was replaced.
            ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
        }
        // A relative link resolves from the folder holding it, here "support", not from the
        // working directory, so writing through it has to resolve it the same way.
        const std::string link = t.symlink("../dotfiles/real.json", "support/settings.json");

        const ReplaceOptions options{
            .mode = 0644, .keep_mode = true, .through_link = c.through_link};
        EXPECT_EQ(replace_file(link, "new", options), std::nullopt);

        EXPECT_EQ(is_link(link), c.link_stays);
        EXPECT_EQ(read(link), "new");
        if (c.link_target_content) {
            EXPECT_EQ(read(real), c.link_target_content);
            EXPECT_EQ(mode_of(real), 0600u);
            EXPECT_EQ(names_in(t / "dotfiles"), std::vector<std::string>{"real.json"});
        } else {
            // A dangling link is replaced even with through_link set, and the missing file it
            // named must not come into being.
            EXPECT_EQ(names_in(t / "dotfiles"), std::vector<std::string>{});
        }
        EXPECT_EQ(names_in(t / "support"), std::vector<std::string>{"settings.json"});
    }
}

TEST(ReplaceFile, FailuresSayWhyAndLeaveNothingBehind) {
    const struct {
        const char* what;
        const char* target;  // relative to the temporary folder
        int error;
    } cases[] = {
        {"folder missing", "missing/out", ENOENT},
        {"a folder in the way", "occupied", EISDIR},
        {"folder is a file", "plain/out", ENOTDIR},
        {"no name", "sub/", EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        t.mkdir("occupied");
        t.file("occupied/inside");
        t.file("plain");
        t.mkdir("sub");
        EXPECT_EQ(replace_file(t / c.target, "bytes"), os_error_text(c.error));
        // The root listing would show a temporary file made beside "occupied"; the two listings
        // below cover the folders themselves, including that "inside" survived.
        EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"occupied", "plain", "sub"}));
        EXPECT_EQ(names_in(t / "occupied"), std::vector<std::string>{"inside"});
        EXPECT_EQ(names_in(t / "sub"), std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------------------------------------
// File systems that refuse the write, mounted in a child's own mount namespace so that they
// vanish with it. Running as root, permission bits would not stop the helper.

// Runs body in a child whose mount namespace is private, after mounting: a read-only bind of
// folder onto itself, or a tmpfs of tmpfs_bytes over it. Returns what body returned, or none
// when mounts cannot be made here.
std::optional<std::string> in_child_with_mount(const std::string& folder, bool read_only,
                                               size_t tmpfs_bytes,
                                               const std::function<std::string()>& body) {
    // The read-only case takes two calls because a first bind ignores MS_RDONLY. The bind makes
    // the folder a mount of its own, and the remount then makes just that mount read-only.
    const auto mount_it = [&] {
        if (read_only) {
            return ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                   ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                           nullptr) == 0;
        }
        const std::string size = "size=" + std::to_string(tmpfs_bytes);
        return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) == 0;
    };
    return testing::in_private_mounts(mount_it, body);
}

// The helper's result and the folder afterwards, as one line for the parent to compare.
std::string outcome(const std::optional<std::string>& result, const std::string& folder,
                    const std::string& target) {
    // Has to run inside the child, since the parent does not see the mount. A successful save of
    // "new" to "out" would read "ok | out | new".
    std::string text = result ? *result : "ok";
    for (const std::string& name : names_in(folder)) text += " | " + name;
    return text + " | " + read(target);
}

TEST(ReplaceFile, ReadOnlyFileSystemSaysSo) {
    TempDir t;
    const std::string folder = t.mkdir("ro");
    const std::string target = folder + "/out";
    // Written before mounting, because the folder refuses writes afterwards; the bind shows the
    // same files, so the child still finds "old".
    write(target, "old");
    const auto got = in_child_with_mount(
        folder, true, 0, [&] { return outcome(replace_file(target, "new"), folder, target); });
    if (!got) GTEST_SKIP() << "no mount namespace here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(*got, "Read-only file system (os error 30) | out | old");
}

TEST(ReplaceFile, FullFileSystemSaysSoAndRemovesThePartialFile) {
    TempDir t;
    const std::string folder = t.mkdir("small");
    const std::string target = folder + "/out";
    const auto got = in_child_with_mount(folder, false, 64 * 1024, [&] {
        // Written in the child, after mounting: the tmpfs hides whatever the folder held before.
        write(target, "old");
        // 1 MiB is sixteen times the 64 KiB limit, so space runs out during the write. With just
        // "out" in the listing, the partial file is gone, and "old" shows that the target kept its
        // content.
        return outcome(replace_file(target, std::string(1024 * 1024, 'x')), folder, target);
    });
    if (!got) GTEST_SKIP() << "no mount namespace here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(*got, "No space left on device (os error 28) | out | old");
}

}  // namespace
}  // namespace kestrova::platform
