// Moving to the Trash through GIO, with the home Trash inside a temporary folder.
#include "platform/trash.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "support/private_mounts.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace kestrova::platform {
namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// GIO reads HOME and XDG_DATA_HOME once per process, so every test here shares one home.
class TrashTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home_ = std::make_unique<testing::TempDir>();
        env_ = std::make_unique<testing::ScopedEnv>();
        env_->set("HOME", home_->path());
        env_->set("XDG_DATA_HOME", home_->path() + "/data");
    }
    static void TearDownTestSuite() {
        env_.reset();
        home_.reset();
    }
    static std::string trashed(const std::string& name) { return home_->path() + "/data/Trash/files/" + name; }
    static inline std::unique_ptr<testing::TempDir> home_;
    static inline std::unique_ptr<testing::ScopedEnv> env_;
};

TEST_F(TrashTest, FilesFoldersAndLinksGoToTheHomeTrashWithTheirRecord) {
    const testing::TempDir& h = *home_;
    h.mkdir("work");
    const std::string file = h.file("work/report.txt", 12);
    const std::string folder = h.mkdir("work/photos");
    h.file("work/photos/a.jpg", 3);
    const std::string target = h.file("work/target.txt", 4);
    const std::string link = h.symlink(target, "work/link");

    for (const std::string& item : {file, folder, link}) {
        SCOPED_TRACE(item);
        EXPECT_EQ(move_to_trash(item), std::nullopt);
        EXPECT_FALSE(exists(item));
    }
    EXPECT_TRUE(exists(trashed("report.txt")));
    EXPECT_TRUE(exists(trashed("photos/a.jpg")));
    EXPECT_TRUE(exists(h.path() + "/data/Trash/info/report.txt.trashinfo"));
    struct stat st {};
    ASSERT_EQ(::lstat(trashed("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));  // the link went, not what it points to
    EXPECT_TRUE(exists(target));
}

TEST_F(TrashTest, AMissingItemGivesGiosErrorText) {
    const auto error = move_to_trash(home_->path() + "/no-such-file");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("No such file or directory"), std::string::npos) << *error;
}

// A queued item gets the permanent removal's checks before GIO sees it: nothing is moved
// when one refuses.
TEST_F(TrashTest, QueuedItemsAreCheckedAsForPermanentRemoval) {
    const testing::TempDir& h = *home_;
    h.mkdir("checked");
    h.mkdir("checked/real");
    const std::string behind = h.file("checked/real/behind.txt", 5);
    h.symlink(h.path() + "/checked/real", "checked/via-link");
    const std::string kept = h.file("checked/kept.txt", 5);
    // Two names that read the same once invalid UTF-8 is replaced: neither may be taken for
    // the other.
    const std::string raw = h.file("checked/twin\xff", 5);
    const std::string lossy = h.file("checked/twin\xEF\xBF\xBD", 5);
    struct Case {
        std::string queued;
        std::string error;
    } cases[] = {
        {"/", "is the root folder: /"},
        {"checked/kept.txt", "not an absolute path: checked/kept.txt"},
        {h.path() + "/checked/../checked/kept.txt",
         "has a \"..\" component: " + h.path() + "/checked/../checked/kept.txt"},
        {h.path() + "/checked/via-link/behind.txt",
         "goes through a symbolic link: " + h.path() + "/checked/via-link"},
        {h.path() + "/checked/missing", "No such file or directory (os error 2)"},
        {lossy, "ambiguous name (not valid UTF-8): " + lossy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued);
        EXPECT_EQ(trash_queued_item(c.queued), c.error);
    }
    EXPECT_TRUE(exists(behind));
    EXPECT_TRUE(exists(kept));
    EXPECT_TRUE(exists(raw));
    EXPECT_TRUE(exists(lossy));
    // Repeated "/" and "." are dropped, as for the permanent removal.
    EXPECT_EQ(trash_queued_item(h.path() + "//checked/./kept.txt"), std::nullopt);
    EXPECT_TRUE(exists(trashed("kept.txt")));
}

// trash_queued_item(queued) in a child with src bind-mounted on target (read-only when asked),
// in its own mount namespace; "trashed" or the error text, none when mounts cannot be made.
std::optional<std::string> trash_with_mount(const std::string& source, const std::string& target,
                                            bool read_only, const std::string& queued) {
    const auto bind = [&] {
        return ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               (!read_only || ::mount(nullptr, target.c_str(), nullptr,
                                      MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0);
    };
    return testing::in_private_mounts(bind, [&] {
        const auto result = trash_queued_item(queued);
        return result ? *result : std::string("trashed");
    });
}

// Mounts stop the move: a folder holding one (emptying the Trash would reach into it), a mount
// point itself, and a file system that takes no Trash (here read-only), where the item fails
// with GIO's reason and is never deleted instead.
TEST_F(TrashTest, MountsAndFileSystemsWithoutAUsableTrashLeaveTheItemInPlace) {
    const testing::TempDir& h = *home_;
    struct Case {
        const char* what;
        std::string source, target, queued;
        bool read_only;
        std::string error_start;
    } cases[] = {
        {"folder holding a mounted folder", "src", "q/deep/m", "q", false,
         "holds a mounted file system: " + h.path() + "/q/deep/m"},
        {"the mount point itself", "src", "q/deep/m", "q/deep/m", false,
         "is a mount point: " + h.path() + "/q/deep/m"},
        // The home's device behind another, read-only mount: no Trash it can move into.
        {"file on another mount", "src", "src", "src/keep", true, "Unable to trash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        h.mkdir("src");
        h.file("src/keep", 10);
        h.mkdir("q");
        h.file("q/a", 10);
        h.mkdir("q/deep");
        h.mkdir("q/deep/m");
        const auto result = trash_with_mount(h.path() + "/" + c.source, h.path() + "/" + c.target,
                                             c.read_only, h.path() + "/" + c.queued);
        if (!result) GTEST_SKIP() << "no mount namespace here (needs CAP_SYS_ADMIN)";
        EXPECT_EQ(result->rfind(c.error_start, 0), 0u) << *result;
        for (const char* p : {"src/keep", "q/a", "q/deep/m"}) {
            EXPECT_TRUE(exists(h.path() + "/" + p)) << p;
        }
        ASSERT_EQ(std::system(("rm -rf " + h.path() + "/src " + h.path() + "/q").c_str()), 0);
    }
}

}  // namespace
}  // namespace kestrova::platform
