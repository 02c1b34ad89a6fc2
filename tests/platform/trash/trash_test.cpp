// Moving to the Trash through GIO, with the home Trash inside a temporary folder.
#include "platform/trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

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

}  // namespace
}  // namespace kestrova::platform
