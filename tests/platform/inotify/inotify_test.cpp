// The inotify watcher on its own, over real temporary trees: the paths its events carry once
// folders were renamed, unwatched, moved out or deleted. Every wait is for an event, bounded
// generously so that a broken watcher fails instead of hanging; no timing is asserted.
#include "platform/inotify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_tree.h"

namespace kestrova::platform {
namespace {

using kestrova::testing::TempDir;
namespace fs = std::filesystem;

constexpr auto kBound = std::chrono::seconds(30);

// Every event the watcher reports, kept in order.
class Recorder {
  public:
    FsEventCallback callback() {
        return [this](FsEventOrError e) {
            std::lock_guard lock(mu_);
            if (auto* ev = std::get_if<FsEvent>(&e)) events_.push_back(std::move(*ev));
            changed_.notify_all();
        };
    }

    // Waits for a Create of a path that ends in "/" + name and returns that path ("" when
    // none came).
    std::string created(const std::string& name) {
        const std::string tail = "/" + name;
        std::string found;
        std::unique_lock lock(mu_);
        changed_.wait_for(lock, kBound, [&] {
            for (const FsEvent& e : events_) {
                if (e.kind != FsEventKind::Create) continue;
                for (const std::string& p : e.paths) {
                    if (p.size() >= tail.size() &&
                        p.compare(p.size() - tail.size(), tail.size(), tail) == 0) {
                        found = p;
                        return true;
                    }
                }
            }
            return false;
        });
        return found;
    }

    std::vector<std::string> paths() {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const FsEvent& e : events_) out.insert(out.end(), e.paths.begin(), e.paths.end());
        return out;
    }

    size_t count(FsEventKind kind, const std::string& path) {
        std::lock_guard lock(mu_);
        return std::count_if(events_.begin(), events_.end(), [&](const FsEvent& e) {
            return e.kind == kind && e.paths == std::vector<std::string>{path};
        });
    }

  private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<FsEvent> events_;
};

struct Watched {
    TempDir dir;
    TempDir outside;
    Recorder recorder;  // outlives the watcher, whose thread calls it
    std::unique_ptr<FsWatcher> watcher = create_inotify_watcher(recorder.callback());
    int syncs = 0;

    // Everything done before this call has been reported once it returns: the kernel queues
    // the events of one watcher in order, and dir itself stays watched.
    void sync() {
        const std::string name = "sync-" + std::to_string(++syncs);
        dir.file(name);
        ASSERT_EQ(recorder.created(name), dir / name);
    }

    // The paths reported so far that are not a sync file's, sorted, each once (a new file
    // may also be reported as written, a deleted folder is reported by its parent and itself).
    std::vector<std::string> reported() {
        std::vector<std::string> out;
        for (std::string& p : recorder.paths()) {
            if (p.find("/sync-") == std::string::npos) out.push_back(std::move(p));
        }
        return sorted(std::move(out));
    }

    static std::vector<std::string> sorted(std::vector<std::string> paths) {
        std::sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        return paths;
    }
};

// A folder moved inside the tree takes the watches below it along: a file created deep
// inside afterwards is reported under the folder's new name, through any number of renames
// of the folder or of its ancestors.
TEST(InotifyWatcher, FoldersRenamedInsideTheTreeReportTheirNewFullPaths) {
    Watched w;
    ASSERT_TRUE(w.watcher);
    w.dir.mkdir("a");
    w.dir.mkdir("a/b");
    w.dir.mkdir("a/b/c");
    w.dir.mkdir("x");
    ASSERT_FALSE(w.watcher->watch(w.dir.path(), true));

    struct Step {
        const char* what;
        const char* from;
        const char* to;
        const char* created;  // a new file, reported under this path
    };
    const Step steps[] = {
        {"the folder renamed", "a", "a2", "a2/b/c/f1"},
        {"moved into a sibling", "a2", "x/a3", "x/a3/b/c/f2"},
        {"an ancestor renamed", "x", "y", "y/a3/b/c/f3"},
        {"a subfolder renamed", "y/a3/b", "y/a3/b2", "y/a3/b2/c/f4"},
        {"moved back up", "y/a3", "a", "a/b2/c/f5"},
        {"the folder left renamed again", "y", "z", "a/b2/c/f6"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        fs::rename(w.dir / s.from, w.dir / s.to);
        w.dir.file(s.created);
        const std::string name = fs::path(s.created).filename();
        EXPECT_EQ(w.recorder.created(name), w.dir / s.created);
    }
}

// Unwatching a folder inside a watched tree silences it and everything below it, and
// nothing else, however the watches were asked for. Where it holds most of the tree's
// folders, the watches that stay are renumbered once it goes.
TEST(InotifyWatcher, UnwatchingANestedFolderSilencesOnlyItsSubtree) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, bool>> watches;  // relative path, recursive
        std::vector<std::string> still_reported;
        int crowd = 0;  // folders made below a/s/t
    };
    const Case cases[] = {
        {"inside one recursive watch", {{"", true}}, {"g", "b/g", "b/s/g"}},
        {"holding most folders", {{"", true}}, {"g", "b/g", "b/s/g"}, 300},
        {"also watched on its own", {{"", true}, {"a", true}}, {"g", "b/g", "b/s/g"}},
        {"watched on its own first", {{"a", true}, {"", true}}, {"g", "b/g", "b/s/g"}},
        {"beside a folder watched alone", {{"a", true}, {"", false}}, {"g"}},
        {"its subfolder watched alone", {{"a/s", true}, {"", false}}, {"g"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watched w;
        ASSERT_TRUE(w.watcher);
        w.dir.mkdir("a");
        w.dir.mkdir("a/s");
        w.dir.mkdir("a/s/t");
        for (int i = 0; i < c.crowd; ++i) w.dir.mkdir("a/s/t/" + std::to_string(i));
        w.dir.mkdir("b");
        w.dir.mkdir("b/s");
        for (const auto& [rel, recursive] : c.watches) {
            ASSERT_FALSE(w.watcher->watch(rel.empty() ? w.dir.path() : w.dir / rel, recursive));
        }
        EXPECT_FALSE(w.watcher->unwatch(w.dir / "a/"));
        EXPECT_EQ(w.watcher->unwatch(w.dir / "a"), std::errc::no_such_file_or_directory);

        for (const char* silenced : {"a/g", "a/s/g", "a/s/t/g"}) w.dir.file(silenced);
        for (const std::string& rel : c.still_reported) w.dir.file(rel);
        w.sync();
        std::vector<std::string> expected;
        for (const std::string& rel : c.still_reported) expected.push_back(w.dir / rel);
        EXPECT_EQ(w.reported(), Watched::sorted(expected));
    }
}

// A folder that leaves the tree, or is deleted, takes its watches along: what happens in it
// afterwards is not reported, and folders made anew, under its name or another one, are
// followed like any other and under their own paths.
TEST(InotifyWatcher, FoldersMovedOutOrDeletedLeaveNoStaleWatch) {
    struct Case {
        const char* name;
        std::function<void(Watched&)> take_away;  // makes dir/m go
        std::vector<std::string> reported;        // the paths its going is reported under
    };
    const Case cases[] = {
        {"moved out",
         [](Watched& w) {
             fs::rename(w.dir / "m", w.outside / "m");
             w.outside.file("m/s/late");
             w.outside.mkdir("m/s/t/new");
             fs::rename(w.outside / "m/s/t/f", w.outside / "m/s/f");
         },
         {"m"}},
        {"deleted",
         [](Watched& w) { fs::remove_all(w.dir / "m"); },
         {"m", "m/s", "m/s/t", "m/s/t/f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watched w;
        ASSERT_TRUE(w.watcher);
        w.dir.mkdir("m");
        w.dir.mkdir("m/s");
        w.dir.mkdir("m/s/t");
        w.dir.file("m/s/t/f");
        ASSERT_FALSE(w.watcher->watch(w.dir.path(), true));

        c.take_away(w);
        w.sync();
        for (const char* rel : {"n", "n/u", "m", "m/u"}) w.dir.mkdir(rel);
        w.dir.file("n/u/g");
        w.dir.file("m/u/h");
        w.sync();

        std::vector<std::string> expected;
        for (const char* rel : {"n", "n/u", "n/u/g", "m", "m/u", "m/u/h"})
            expected.push_back(w.dir / rel);
        for (const std::string& rel : c.reported) expected.push_back(w.dir / rel);
        EXPECT_EQ(w.reported(), Watched::sorted(expected));
        EXPECT_EQ(w.recorder.count(FsEventKind::Create, w.dir / "m/u/h"), 1u);

        // Nothing of the old folder is left to unwatch: only the new one goes.
        EXPECT_FALSE(w.watcher->unwatch(w.dir / "m"));
        w.dir.file("m/u/later");
        w.dir.file("n/u/later");
        EXPECT_EQ(w.recorder.created("later"), w.dir / "n/u/later");
        EXPECT_FALSE(w.watcher->unwatch(w.dir.path()));
        EXPECT_EQ(w.watcher->unwatch(w.dir.path()), std::errc::no_such_file_or_directory);
    }
}

}  // namespace
}  // namespace kestrova::platform
