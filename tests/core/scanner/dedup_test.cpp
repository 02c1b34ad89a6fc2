#include "core/scanner/dedup.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/scanner/fs.h"
#include "support/arena_builder.h"
#include "support/temp_tree.h"

namespace kestrova::scanner::dedup {
namespace {

using models::dedup::reclaimable_bytes;
using testing::TempDir;

std::string random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

void set_mtime(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// For each page of path in [offset, offset + len): whether it is in the page cache.
std::vector<bool> cache_map(const std::string& path, size_t offset, size_t len) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const long page = sysconf(_SC_PAGESIZE);
    void* const map = mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    ::close(fd);
    if (map == MAP_FAILED) return {};
    std::vector<unsigned char> in((len + page - 1) / page);
    std::vector<bool> cached(in.size());
    if (mincore(map, len, in.data()) == 0) {
        for (size_t i = 0; i < in.size(); ++i) cached[i] = (in[i] & 1) != 0;
    }
    munmap(map, len);
    return cached;
}

// Pages of path in [offset, offset + len) that are in the page cache.
size_t cached_pages(const std::string& path, size_t offset, size_t len) {
    const auto cached = cache_map(path, offset, len);
    return static_cast<size_t>(std::count(cached.begin(), cached.end(), true));
}

// Which pages of the file's first len bytes are cached, as ranges ("0-3 512"): says where a
// page the finder should have dropped (or kept) lies.
std::string cached_ranges(const std::string& path, size_t len) {
    const auto cached = cache_map(path, 0, len);
    std::string out;
    for (size_t i = 0; i < cached.size();) {
        if (!cached[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j + 1 < cached.size() && cached[j + 1]) ++j;
        out += (out.empty() ? "" : " ") + std::to_string(i) + (j > i ? "-" + std::to_string(j) : "");
        i = j + 1;
    }
    return "cached pages: " + (out.empty() ? std::string("none") : out);
}

// Asks the system to drop path's pages from the cache (after writing them out, or it keeps them).
void drop_cached(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fdatasync(fd), 0);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// The real files, opened relative to their folder where the finder asks for that, with every
// open counted per path (and per folder), and chosen paths without a readable time or length.
class CountingFiles final : public platform::FileOpener {
  public:
    platform::OpenedFile open(const std::string& path) override {
        return open_in(nullptr, {}, path);
    }
    std::unique_ptr<platform::OpenFolder> open_folder(const std::string& path) override {
        {
            std::lock_guard lock(mu_);
            ++folder_opens_[path];
        }
        return platform::system_files().open_folder(path);
    }
    platform::OpenedFile open_in(const platform::OpenFolder* folder,
                                                    std::string_view name,
                                                    const std::string& path) override {
        {
            std::lock_guard lock(mu_);
            ++opens_[path];
            if (folder != nullptr) ++relative_opens_;
        }
        auto f = folder != nullptr ? platform::system_files().open_in(folder, name, path)
                                   : platform::system_files().open(path);
        if (!f.file || !no_time.count(path)) return f;
        return {std::make_unique<NoTime>(std::move(f.file))};
    }
    int opens(const std::string& path) {
        std::lock_guard lock(mu_);
        return opens_[path];
    }
    int folder_opens(const std::string& path) {
        std::lock_guard lock(mu_);
        return folder_opens_[path];
    }
    int relative_opens() {
        std::lock_guard lock(mu_);
        return relative_opens_;
    }
    int total_opens() {
        std::lock_guard lock(mu_);
        int n = 0;
        for (const auto& [p, c] : opens_) n += c;
        return n;
    }
    std::set<std::string> no_time;  // nor a length

  private:
    class NoTime final : public platform::ReadableFile {
      public:
        explicit NoTime(std::unique_ptr<platform::ReadableFile> inner) : inner_(std::move(inner)) {}
        long read(void* buf, size_t len) override { return inner_->read(buf, len); }
        long read_at(void* buf, size_t len, uint64_t offset) override { return inner_->read_at(buf, len, offset); }
        bool read_whole(uint64_t expected_len, platform::ByteSink& sink, std::span<unsigned char> buffer) override {
            return inner_->read_whole(expected_len, sink, buffer);
        }
        std::optional<platform::FileId> id() const override { return inner_->id(); }

      private:
        std::unique_ptr<platform::ReadableFile> inner_;
    };

    std::mutex mu_;
    std::map<std::string, int> opens_;
    std::map<std::string, int> folder_opens_;
    int relative_opens_ = 0;
};

DedupFilter keep_all() { return DedupFilter::make({}, {}, 0, false); }

class DedupTest : public ::testing::Test {
  protected:
    std::string put(const std::string& rel, const std::string& content) {
        const std::string p = dir / rel;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        write_file(p, content);
        return p;
    }
    models::node::NodeArena scan() {
        auto r = fs::scan_root_frac(dir.path(), {});
        EXPECT_TRUE(r.ok());
        return std::move(r).value();
    }
    std::vector<DuplicateGroup> find(const models::node::NodeArena& arena, const DedupFilter& filter) {
        return find_duplicates(arena, filter, progress, files).value();
    }
    std::vector<DuplicateGroup> scan_and_find(const DedupFilter& filter = keep_all()) {
        const auto arena = scan();
        return find(arena, filter);
    }
    static std::set<std::set<std::string>> as_set(const std::vector<std::set<std::string>>& v) {
        return {v.begin(), v.end()};
    }
    static std::vector<std::set<std::string>> path_sets(const std::vector<DuplicateGroup>& groups) {
        std::vector<std::set<std::string>> out;
        for (const auto& g : groups) out.emplace_back(g.paths.begin(), g.paths.end());
        return out;
    }
    // The names of each copy, copies in the group's order; fails unless the names of each copy
    // come together.
    static std::vector<std::set<std::string>> copies_of(const DuplicateGroup& g) {
        std::vector<std::set<std::string>> out;
        for (size_t i = 0; i < g.paths.size(); ++i) {
            const uint32_t c = models::dedup::copy_index(g, i);
            if (i == 0 || c != models::dedup::copy_index(g, i - 1)) {
                EXPECT_EQ(c, out.size()) << "copy " << c << " is not together or out of order";
                out.emplace_back();
            }
            out.back().insert(g.paths[i]);
        }
        return out;
    }

    TempDir dir;
    CountingFiles files;
    std::atomic<uint64_t> progress{0};
};

TEST(DedupFilterTest, MakeSortsTrimsAndLowerCasesEntries) {
    const DedupFilter f = DedupFilter::make(
        {"  Library ", "\tFOO/Bar\n", "C:\\Data", "a\\b", "   ", "", "\xC2\xA0" "Caf\xC3\x89" "\xE3\x80\x80", ".Trash"},
        {".SO", "..Dylib", " Txt ", "...", "."}, 123, true);
    EXPECT_EQ(f.ignored_names, (std::vector<std::string>{"library", "caf\xC3\x89", ".trash"}));
    EXPECT_EQ(f.ignored_paths, (std::vector<std::string>{"foo/bar", "c:\\data", "a\\b"}));
    EXPECT_EQ(f.ignored_exts, (std::vector<std::string>{"so", "dylib", "txt"}));
    EXPECT_EQ(f.min_size, 123u);
    EXPECT_TRUE(f.skip_hidden);

    const DedupFilter d = DedupFilter::from_settings(models::settings::AppSettings{});
    EXPECT_EQ(d.ignored_names, (std::vector<std::string>{".trash", ".trash-*", "lost+found"}));
    EXPECT_EQ(d.ignored_paths, (std::vector<std::string>{"/proc", "/sys"}));
    EXPECT_EQ(d.ignored_exts, (std::vector<std::string>{"so"}));
    EXPECT_EQ(d.min_size, 1048576u);
    EXPECT_TRUE(d.skip_hidden);
}

TEST(DedupFilterTest, RulesMatchNamesPathsExtensionsAndHiddenFiles) {
    const DedupFilter f = DedupFilter::make({"Library", "/home/u/Proj/", "C:\\Work"}, {".SO", "tar.gz"}, 0, true);
    const struct {
        const char* path;
        bool ignored;
    } cases[] = {
        {"/home/u/LIBRARY/a.txt", true},     // a folder name, any case, any depth
        {"/home/u/x/library", true},         // the file's own name
        {"/home/u/libraryx/a", false},
        {"/home/u/proj", true},              // the path entry itself
        {"/home/u/proj/sub/a", true},        // and all below it
        {"/home/u/project/a", false},        // a sibling that merely begins the same way
        {"c:/work/a", true},                 // backslashes compare as "/"
        {"/home/u/lib.so", true},
        {"/home/u/LIB.So", true},
        {"/home/u/lib.so.1", false},
        {"/home/u/a.tar.gz", false},         // an extension is what follows the last dot
        {"/home/u/.so", true},               // no extension, but hidden
        {"/home/u/.hidden/a.txt", false},    // a hidden folder is not the hidden rule's
        {"/home/u/.hidden", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_ignored(f, c.path), c.ignored);
    }
    EXPECT_FALSE(is_ignored(DedupFilter::make({}, {}, 0, false), "/home/u/.hidden"));
}

TEST(DedupFilterTest, NamesWithAStarMatchAnyRunOfCharacters) {
    const DedupFilter f = DedupFilter::make({".Trash-*", "*.bak.d", "a*b*c"}, {}, 0, false);
    const struct {
        const char* path;
        bool ignored;
    } cases[] = {
        {"/m/.Trash-1000/files/a", true},
        {"/m/.trash-0/a", true},           // any letter case
        {"/m/.Trash-/a", true},            // the run may be empty
        {"/m/.Trash/a", false},
        {"/m/x.Trash-1000/a", false},      // the name must begin as the pattern does
        {"/m/old.bak.d/a", true},
        {"/m/old.bak.dx/a", false},        // and end as it does
        {"/m/aXbYc/f", true},
        {"/m/abbc/f", true},               // a later "b" is found after a first one fails
        {"/m/acb/f", false},
        {"/m/a*b*c/f", true},              // a literal star is one of the runs
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_ignored(f, c.path), c.ignored);
    }
}

// The defaults name Linux's system and trash folders and shared libraries, not another
// system's: /usr/share/applications and /usr/lib/systemd/system are ordinary folders here.
TEST(DedupFilterTest, TheDefaultsOfALinuxSystem) {
    const DedupFilter d = DedupFilter::from_settings(models::settings::AppSettings{});
    const struct {
        const char* path;
        bool ignored;
    } cases[] = {
        {"/media/u/disk/.Trash-1000/files/a.iso", true},
        {"/media/u/disk/.Trash/1000/files/a.iso", true},
        {"/lost+found/#1234", true},
        {"/srv/data/lost+found/#1234", true},
        {"/proc/1/maps", true},
        {"/sys/kernel/notes", true},
        {"/home/u/src/proc/main.c", false},  // a folder of that name elsewhere
        {"/home/u/src/sys/main.c", false},
        {"/procfs/a", false},
        {"/usr/lib/x86_64-linux-gnu/qt6/plugins/libqxcb.so", true},
        {"/usr/share/applications/org.kde.dolphin.desktop", false},
        {"/usr/lib/systemd/system/ssh.service", false},
        {"/home/u/Library/paper.pdf", false},
        {"/home/u/Applications/tool.AppImage", false},
        {"/home/u/lib/libfoo.dylib", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_ignored(d, c.path), c.ignored);
    }
}

TEST_F(DedupTest, TheDefaultsLeaveTrashLostAndFoundAndSharedLibrariesOut) {
    models::settings::AppSettings s;
    s.dedup_min_file_size = 0;  // every other default kept
    const std::string content = random_bytes(100, 6);
    const std::string lib = random_bytes(120, 7);
    const std::string a = put("photos/a.jpg", content);
    const std::string b = put("backup/a.jpg", content);
    put(".Trash-1000/files/a.jpg", content);
    put("lost+found/#5121", content);
    put("app/libx.so", lib);
    put("other/libx.so", lib);

    const auto groups = scan_and_find(DedupFilter::from_settings(s));
    EXPECT_EQ(path_sets(groups), (std::vector<std::set<std::string>>{{a, b}}));
}

TEST_F(DedupTest, SmallIdenticalFilesAreGroupedAfterOneReadEach) {
    const std::string content = random_bytes(100, 1);
    const std::string a = put("a", content);
    const std::string b = put("d/b", content);
    put("c", random_bytes(100, 2));  // same size, other content
    put("lonely", random_bytes(77, 3));

    const auto groups = scan_and_find();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(path_sets(groups)[0], (std::set<std::string>{a, b}));
    EXPECT_EQ(groups[0].size, 100u);
    const XXH128_hash_t h = XXH3_128bits(content.data(), content.size());
    EXPECT_EQ(groups[0].hash, (Hash128{h.low64, h.high64}));
    EXPECT_EQ(files.opens(a), 1);
    EXPECT_EQ(files.opens(b), 1);
    EXPECT_EQ(files.opens(dir / "lonely"), 0);  // no size twin, never opened
    EXPECT_EQ(progress.load(), 3u);
}

// Files under a folder whose name is not UTF-8 are read and reported by their real paths,
// small ones (read whole at once) and large ones (sampled, then read whole).
TEST_F(DedupTest, FilesUnderANameThatIsNotUtf8AreFound) {
    const std::string small = random_bytes(100, 4);
    const std::string large = random_bytes(300'000, 5);
    const std::string a = put("proj\xff/a", small);
    const std::string b = put("other/b", small);
    const std::string c = put("proj\xff/sub\xfe/c", large);
    const std::string d = put("proj\xff/d", large);

    const auto groups = scan_and_find();
    EXPECT_EQ(path_sets(groups),
              (std::vector<std::set<std::string>>{{c, d}, {a, b}}));
    for (const auto& g : groups) {
        for (const std::string& p : g.paths) {
            struct stat st {};
            EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        }
    }
}

// Large files are compared by three 8 KiB samples at 0, size/2 - 4096 and size - 8192 first;
// only colliding ones are read whole.
TEST_F(DedupTest, LargeFilesDifferingInsideOrOutsideTheSamples) {
    const struct {
        size_t size;
        size_t changed;
        int opens;  // per file: 1 when the samples (or whole content) already differ
    } cases[] = {
        {300000, 0, 1},
        {300000, 8191, 1},
        {300000, 8192, 2},
        {300000, 100000, 2},
        {300000, 150000 - 4096, 1},
        {300000, 150000 + 4095, 1},
        {300000, 150000 + 4096, 2},
        {300000, 300000 - 8193, 2},
        {300000, 300000 - 8192, 1},
        {300000, 299999, 1},
        {262145, 100000, 2},  // the smallest sampled size
        {262144, 100000, 1},  // read whole at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " changed at " + std::to_string(c.changed));
        TempDir t;
        std::string content = random_bytes(c.size, 7);
        write_file(t / "a", content);
        content[c.changed] = static_cast<char>(content[c.changed] ^ 0x5A);
        write_file(t / "b", content);
        auto arena = fs::scan_root_frac(t.path(), {});
        ASSERT_TRUE(arena.ok());
        CountingFiles counting;
        EXPECT_TRUE(find_duplicates(arena.value(), keep_all(), progress, counting).value().empty());
        EXPECT_EQ(counting.opens(t / "a"), c.opens);
        EXPECT_EQ(counting.opens(t / "b"), c.opens);
    }
}

// One copy is cached and read in place, the other not and copied: the same digest, over more
// than one mapped window and a partial last one.
TEST_F(DedupTest, LargeCopiesAreGroupedWithTheirFullHash) {
    const std::string content = random_bytes(platform::WHOLE_READ_WINDOW + 3 * 4096 + 123, 9);
    const std::string a = put("a", content);
    const std::string b = put("b", content);
    drop_cached(a);
    const auto groups = scan_and_find();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(path_sets(groups)[0], (std::set<std::string>{a, b}));
    const XXH128_hash_t h = XXH3_128bits(content.data(), content.size());
    EXPECT_EQ(groups[0].hash, (Hash128{h.low64, h.high64}));
    EXPECT_EQ(files.opens(a), 2);
}

TEST_F(DedupTest, SmallAndEmptyFilesAreNeverCandidates) {
    put("e1", "");
    put("e2", "");
    const std::string s1 = put("s1", std::string(99, 'x'));
    put("s2", std::string(99, 'x'));
    const std::string b1 = put("b1", std::string(100, 'y'));
    const std::string b2 = put("b2", std::string(100, 'y'));

    const auto groups = scan_and_find(DedupFilter::make({}, {}, 100, false));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(path_sets(groups)[0], (std::set<std::string>{b1, b2}));
    EXPECT_EQ(files.opens(s1), 0);
    EXPECT_EQ(files.total_opens(), 2);
    EXPECT_EQ(progress.load(), 2u);

    // Without a minimum the small pair groups too, the empty files still never do.
    EXPECT_EQ(scan_and_find().size(), 2u);
}

TEST_F(DedupTest, FiltersDropCandidatesBeforeAnyRead) {
    const std::string same = random_bytes(500, 4);
    put(".hidden1", same);
    put(".hidden2", same);
    const std::string h1 = put(".cache/x", same);
    const std::string h2 = put(".cache/y", same);
    put("LIBRARY/one", same);
    put("sub/Library", same);
    put("proj/p", same);
    const std::string s1 = put("project/p1", same);
    put("libs/a.SO", same);
    put("libs/b.so", same);

    const DedupFilter filter =
        DedupFilter::make({" library ", dir.path() + "/PROJ/"}, {".So"}, 0, /*skip_hidden=*/true);
    const auto groups = scan_and_find(filter);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(path_sets(groups)[0], (std::set<std::string>{h1, h2, s1}));
    EXPECT_EQ(files.total_opens(), 3);
    EXPECT_EQ(progress.load(), 10u);  // filtered candidates count as processed

    // The hidden folder goes only when its name is listed.
    const auto named = scan_and_find(DedupFilter::make({".cache"}, {}, 0, false));
    for (const auto& g : named) {
        for (const auto& p : g.paths) EXPECT_EQ(p.find("/.cache/"), std::string::npos) << p;
    }
    EXPECT_EQ(named.size(), 1u);
}

// Small files are read once when their length at the opening is known, else with one byte to
// spare: either way a file that grew or shrank drops out.
// Sizes: read in one piece, in several (the last one full, or not), and sampled.
TEST_F(DedupTest, FilesChangedAfterTheScanDropOut) {
    for (const size_t size : {size_t{1000}, 2 * SMALL_READ, 3 * SMALL_READ + 1000, size_t{400000}})
        for (const bool length_known : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << size << (length_known ? " length known" : " length unknown"));
            TempDir t;
            const std::string content = random_bytes(size, 5);
            for (const char* n : {"a", "b", "c", "d", "e"}) write_file(t / n, content);
            auto arena = fs::scan_root_frac(t.path(), {});
            ASSERT_TRUE(arena.ok());
            ASSERT_EQ(unlink((t / "a").c_str()), 0);
            ASSERT_EQ(truncate((t / "b").c_str(), static_cast<off_t>(size - 1)), 0);
            write_file(t / "c", content + "grown");
            std::filesystem::remove(t / "d");
            std::filesystem::create_directory(t / "d");  // a folder in a file's place

            CountingFiles counting;
            if (!length_known) {
                for (const char* n : {"a", "b", "c", "d", "e"}) counting.no_time.insert(t / n);
            }
            auto groups = find_duplicates(arena.value(), keep_all(), progress, counting).value();
            EXPECT_TRUE(groups.empty());

            write_file(t / "a", content);
            groups = find_duplicates(arena.value(), keep_all(), progress, counting).value();
            ASSERT_EQ(groups.size(), 1u);
            EXPECT_EQ(path_sets(groups)[0], (std::set<std::string>{t / "a", t / "e"}));
            const XXH128_hash_t h = XXH3_128bits(content.data(), content.size());
            EXPECT_EQ(groups[0].hash, (Hash128{h.low64, h.high64}));
        }
}

// Real files; the full-hash read of one chosen file is changed at a chosen moment: right after
// the open, or from inside the read once its first part is handed over (mapped, or copied when
// the file is not cached). Counts how the real files' whole reads end.
class ChangingFiles final : public platform::FileOpener {
  public:
    enum class When { AfterOpen, WhileRead };
    enum class How {
        Mapped,  // the real whole read of a cached file
        Copied,  // the real whole read of a file not cached
        Plain,   // the default whole read, through read()
    };

    ChangingFiles(std::string target, When when, How how, std::function<void(const std::string&)> change)
        : target_(std::move(target)), when_(when), how_(how), change_(std::move(change)) {}

    platform::OpenedFile open(const std::string& path) override {
        const bool full_hash_of_target = path == target_ && ++target_opens_ == 2;
        if (full_hash_of_target && how_ == How::Copied) drop_cached(path);
        auto f = platform::system_files().open(path);
        if (!f.file) return f;
        if (full_hash_of_target && when_ == When::AfterOpen) change_now(path);
        return {std::make_unique<File>(std::move(f.file), *this,
                                       full_hash_of_target && when_ == When::WhileRead ? path : "")};
    }
    std::atomic<int> changes{0};
    std::atomic<int> whole{0};
    std::atomic<int> dropped{0};

  private:
    void change_now(const std::string& path) {
        change_(path);
        ++changes;
    }

    class File final : public platform::ReadableFile {
      public:
        File(std::unique_ptr<platform::ReadableFile> inner, ChangingFiles& owner, std::string change_path)
            : inner_(std::move(inner)), owner_(owner), change_path_(std::move(change_path)) {}
        long read(void* buf, size_t len) override { return inner_->read(buf, len); }
        long read_at(void* buf, size_t len, uint64_t offset) override { return inner_->read_at(buf, len, offset); }
        std::optional<int64_t> modified_ns() const override { return inner_->modified_ns(); }
        std::optional<platform::FileId> id() const override { return inner_->id(); }
        bool read_whole(uint64_t expected_len, platform::ByteSink& sink, std::span<unsigned char> buffer) override {
            // Changes the file when its first part arrives, before the hasher reads it.
            struct Changing final : platform::ByteSink {
                File& file;
                platform::ByteSink& inner;
                Changing(File& f, platform::ByteSink& s) : file(f), inner(s) {}
                void consume(const unsigned char* data, size_t len) override {
                    if (!file.change_path_.empty()) {
                        file.owner_.change_now(file.change_path_);
                        file.change_path_.clear();
                    }
                    inner.consume(data, len);
                }
            } changing(*this, sink);
            if (owner_.how_ == How::Plain) return ReadableFile::read_whole(expected_len, changing, buffer);
            const bool r = inner_->read_whole(expected_len, changing, buffer);
            ++(r ? owner_.whole : owner_.dropped);
            return r;
        }

      private:
        std::unique_ptr<platform::ReadableFile> inner_;
        ChangingFiles& owner_;
        std::string change_path_;
    };

    std::string target_;
    When when_;
    How how_;
    std::function<void(const std::string&)> change_;
    std::atomic<int> target_opens_{0};
};

// A file that shrinks or grows between its samples and its full hash, or while it is being read
// (mapped: the pages behind a new end fault), drops out; its copies still form a group.
TEST_F(DedupTest, FilesChangedBeforeOrDuringTheFullHashDropOut) {
    constexpr size_t SIZE = 3 * 1048576 + 5000;  // several pages and chunks behind the new ends
    const auto shrink_to = [](off_t len) {
        return [len](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), len), 0); };
    };
    const auto grow = [](const std::string& p) {
        std::ofstream(p, std::ios::binary | std::ios::app) << 'x';
    };
    using When = ChangingFiles::When;
    using How = ChangingFiles::How;
    const struct {
        const char* name;
        When when;
        How how;
        std::function<void(const std::string&)> change;
    } cases[] = {
        {"mapped, shrunk to half while read", When::WhileRead, How::Mapped, shrink_to(SIZE / 2)},
        {"mapped, shrunk to nothing while read", When::WhileRead, How::Mapped, shrink_to(0)},
        {"mapped, shrunk by a byte while read", When::WhileRead, How::Mapped, shrink_to(SIZE - 1)},
        {"mapped, grown while read", When::WhileRead, How::Mapped, grow},
        {"mapped, shrunk after the open", When::AfterOpen, How::Mapped, shrink_to(SIZE / 2)},
        {"mapped, grown after the open", When::AfterOpen, How::Mapped, grow},
        {"copied, shrunk to half while read", When::WhileRead, How::Copied, shrink_to(SIZE / 2)},
        {"copied, shrunk by a byte while read", When::WhileRead, How::Copied, shrink_to(SIZE - 1)},
        {"copied, grown while read", When::WhileRead, How::Copied, grow},
        {"read(), shrunk after the open", When::AfterOpen, How::Plain, shrink_to(SIZE / 2)},
        {"read(), grown after the open", When::AfterOpen, How::Plain, grow},
    };
    std::string content = random_bytes(SIZE, 21);
    content.back() = '\0';  // a mapped page reads zeros behind the end: only the length tells
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        for (const char* n : {"a", "b", "c"}) write_file(t / n, content);
        auto arena = fs::scan_root_frac(t.path(), {});
        ASSERT_TRUE(arena.ok());
        ChangingFiles changing(t / "b", c.when, c.how, c.change);
        const auto groups = find_duplicates(arena.value(), keep_all(), progress, changing).value();
        EXPECT_EQ(changing.changes.load(), 1);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(path_sets(groups)[0], (std::set<std::string>{t / "a", t / "c"}));
        const XXH128_hash_t h = XXH3_128bits(content.data(), content.size());
        EXPECT_EQ(groups[0].hash, (Hash128{h.low64, h.high64}));
        EXPECT_EQ(changing.whole.load(), c.how == How::Plain ? 0 : 2);
        EXPECT_EQ(changing.dropped.load(), c.how == How::Plain ? 0 : 1);
    }
}

// The fault handler of reads in place takes only faults inside the range its own thread is
// reading: any other SIGBUS reaches the handler installed before it, also when that one was
// installed after the first read in place (as the crash log may be).
sigjmp_buf g_foreign_jump;
std::atomic<int> g_foreign_faults{0};
void on_foreign_sigbus(int, siginfo_t*, void*) {
    ++g_foreign_faults;
    siglongjmp(g_foreign_jump, 1);
}

TEST_F(DedupTest, OtherBusFaultsReachThePreviousHandler) {
    const std::string content = random_bytes(1048576, 22);
    const std::string a = put("a", content);
    put("b", content);
    put("c", content);
    ASSERT_EQ(scan_and_find().size(), 1u);  // reads in place: the fault handler is in

    struct sigaction original {};
    struct sigaction mine {};
    mine.sa_sigaction = on_foreign_sigbus;
    mine.sa_flags = SA_SIGINFO;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGBUS, &mine, &original), 0);
    g_foreign_faults = 0;

    // A file shrinking under a read in place is still caught, and not passed on.
    const auto arena = scan();
    ChangingFiles changing(dir / "b", ChangingFiles::When::WhileRead, ChangingFiles::How::Mapped,
                           [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 4096), 0); });
    const auto groups = find_duplicates(arena, keep_all(), progress, changing).value();
    EXPECT_EQ(changing.changes.load(), 1);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(path_sets(groups)[0], (std::set<std::string>{a, dir / "c"}));
    EXPECT_EQ(g_foreign_faults.load(), 0);

    // A mapping of the program's own that faults is passed on.
    const int fd = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* const map = mmap(nullptr, 65536, PROT_READ, MAP_PRIVATE, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(truncate(a.c_str(), 0), 0);
    if (sigsetjmp(g_foreign_jump, 1) == 0) {
        (void)static_cast<volatile unsigned char*>(map)[32768];
        ADD_FAILURE() << "no fault";
    }
    munmap(map, 65536);
    ::close(fd);
    EXPECT_EQ(g_foreign_faults.load(), 1);

    // Back to the default action; the next read in place puts its handler on top again.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGBUS, &dfl, nullptr);
}

// Written, on the disk and cached (clean pages, which the system may drop).
void write_cached(const std::string& path, const std::string& content) {
    write_file(path, content);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fsync(fd), 0);
    ::close(fd);
}

// Caches only the first len bytes of path: read without read-ahead.
void cache_head(const std::string& path, size_t len) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    std::vector<char> buf(len);
    ASSERT_EQ(pread(fd, buf.data(), len, 0), static_cast<ssize_t>(len));
    ::close(fd);
}

// Closing a file drops from the page cache what its reads brought in, and only that: files
// that were cached stay cached whether sampled or read whole (small or large), files that were
// not are not cached afterwards (also one read whole over several windows, whose read-ahead
// the later reads find cached), and of a half-cached file read whole the cached half stays.
TEST_F(DedupTest, ReadFilesLeaveTheCacheAsTheyFoundIt) {
    constexpr size_t SIZE = 4 << 20;
    constexpr size_t SMALL = 100000;
    const std::string cold = dir / "cold";
    const std::string warm = dir / "warm";
    write_cached(cold, random_bytes(SIZE, 31));  // other samples: no full hash
    write_cached(warm, random_bytes(SIZE, 32));
    const std::string large = random_bytes(SIZE + 8192, 33);
    const std::string small = random_bytes(SMALL, 34);
    const std::string whole_warm = dir / "whole-warm";
    const std::string whole_cold = dir / "whole-cold";
    const std::string whole_half = dir / "whole-half";
    const std::string small_warm = dir / "small-warm";
    const std::string small_cold = dir / "small-cold";
    write_cached(whole_warm, large);
    write_cached(whole_cold, large);
    write_cached(whole_half, large);
    write_cached(small_warm, small);
    write_cached(small_cold, small);
    const size_t BIG = 3 * platform::WHOLE_READ_WINDOW + 5000;
    const std::string big = random_bytes(BIG, 35);
    const std::string big_warm = dir / "big-warm";
    const std::string big_cold = dir / "big-cold";
    write_cached(big_warm, big);
    write_cached(big_cold, big);
    for (const std::string& p : {cold, whole_cold, whole_half, small_cold, big_cold}) drop_cached(p);
    cache_head(whole_half, SIZE / 2);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const auto pages = [&](size_t bytes) { return (bytes + page - 1) / page; };
    // Every file starts as the test says it does (a drop the kernel could not make under load
    // would otherwise be blamed on the finder).
    if (cached_pages(cold, 0, SIZE) != 0 || cached_pages(warm, 0, SIZE) != pages(SIZE) ||
        cached_pages(whole_warm, 0, SIZE + 8192) != pages(SIZE + 8192) ||
        cached_pages(small_warm, 0, SMALL) != pages(SMALL) || cached_pages(big_warm, 0, BIG) != pages(BIG) ||
        cached_pages(whole_half, 0, SIZE + 8192) != pages(SIZE / 2) ||
        cached_pages(whole_cold, 0, SIZE + 8192) != 0 || cached_pages(small_cold, 0, SMALL) != 0 ||
        cached_pages(big_cold, 0, BIG) != 0) {
        GTEST_SKIP() << "the page cache did not take the starting state (pages not dropped on request, "
                        "or written ones not kept)";
    }

    const auto arena = scan();
    ASSERT_EQ(find(arena, keep_all()).size(), 3u);
    EXPECT_EQ(files.opens(warm), 1);
    EXPECT_EQ(files.opens(whole_half), 2);
    // Files read whole over a megabyte or more get a leeway of a few pages either way: the
    // kernel drops what an uncached read brought in only when it can lock the page at once
    // (one that another task holds just then stays, first in line for reclaim), and under load
    // the system itself sometimes evicts a stray page of a cached file. A fault of the finder
    // moves hundreds of pages; the sampled and small files, a few pages each, are exact.
    constexpr size_t LEEWAY = 4;
    EXPECT_EQ(cached_pages(cold, 0, SIZE), 0u) << cached_ranges(cold, SIZE);
    EXPECT_EQ(cached_pages(warm, 0, SIZE), pages(SIZE)) << cached_ranges(warm, SIZE);
    EXPECT_GE(cached_pages(whole_warm, 0, SIZE + 8192), pages(SIZE + 8192) - LEEWAY)
        << cached_ranges(whole_warm, SIZE + 8192);
    EXPECT_LE(cached_pages(whole_cold, 0, SIZE + 8192), LEEWAY) << cached_ranges(whole_cold, SIZE + 8192);
    EXPECT_GE(cached_pages(whole_half, 0, SIZE / 2), pages(SIZE / 2) - LEEWAY)
        << cached_ranges(whole_half, SIZE + 8192);
    EXPECT_LE(cached_pages(whole_half, SIZE / 2, SIZE / 2 + 8192), LEEWAY)
        << cached_ranges(whole_half, SIZE + 8192);
    EXPECT_EQ(cached_pages(small_warm, 0, SMALL), pages(SMALL)) << cached_ranges(small_warm, SMALL);
    EXPECT_EQ(cached_pages(small_cold, 0, SMALL), 0u) << cached_ranges(small_cold, SMALL);
    EXPECT_GE(cached_pages(big_warm, 0, BIG), pages(BIG) - LEEWAY) << cached_ranges(big_warm, BIG);
    EXPECT_LE(cached_pages(big_cold, 0, BIG), LEEWAY) << cached_ranges(big_cold, BIG);
}

TEST_F(DedupTest, GroupsComeLargestReclaimFirstAndPathsNewestFirst) {
    const std::string three = random_bytes(1000, 11);  // 3 copies: 2000 reclaimable
    const std::string two = random_bytes(1500, 12);    // 2 copies: 1500 reclaimable
    const std::string old_p = put("t/old", three);
    const std::string new_p = put("t/new", three);
    const std::string mid_p = put("t/mid", three);
    const std::string x = put("x", two);
    const std::string y = put("y", two);
    set_mtime(old_p, 1'000'000);
    set_mtime(new_p, 3'000'000);
    set_mtime(mid_p, 2'000'000);
    set_mtime(x, 5'000'000);
    set_mtime(y, 6'000'000);
    files.no_time = {y};  // an unreadable time sorts after all others

    const auto groups = scan_and_find();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].paths, (std::vector<std::string>{new_p, mid_p, old_p}));
    EXPECT_EQ(reclaimable_bytes(groups[0]), 2000u);
    EXPECT_EQ(groups[1].paths, (std::vector<std::string>{x, y}));
    EXPECT_EQ(reclaimable_bytes(groups[1]), 1500u);

    // Copies read whole only in the last stage are ordered the same way, whichever comes first.
    const std::string large = random_bytes(300000, 13);
    for (const bool a_newer : {true, false}) {
        SCOPED_TRACE(a_newer);
        TempDir t;
        write_file(t / "a", large);
        write_file(t / "b", large);
        set_mtime(t / "a", a_newer ? 9'000'000 : 8'000'000);
        set_mtime(t / "b", a_newer ? 8'000'000 : 9'000'000);
        auto arena = fs::scan_root_frac(t.path(), {});
        ASSERT_TRUE(arena.ok());
        CountingFiles counting;
        const auto found = find_duplicates(arena.value(), keep_all(), progress, counting).value();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].paths, a_newer ? (std::vector<std::string>{t / "a", t / "b"})
                                          : (std::vector<std::string>{t / "b", t / "a"}));
    }
}

// Names of one file (hard links) are one copy: alone they form no group, beside other copies they
// are listed with their copy and reclaim nothing, and a large file is read whole once for all of
// its names. Small files are read whole at once, large ones compared by samples first.
TEST_F(DedupTest, HardLinksAreOneCopy) {
    for (const size_t size : {size_t{1000}, size_t{300000}}) {
        SCOPED_TRACE(size);
        TempDir t;
        const std::string content = random_bytes(size, 41);
        std::filesystem::create_directory(t / "d");
        const auto link_to = [](const std::string& from, const std::string& to) {
            ASSERT_EQ(link(from.c_str(), to.c_str()), 0) << to;
        };
        write_file(t / "a1", content);
        link_to(t / "a1", t / "d/a2");
        write_file(t / "b", content);
        write_file(t / "c1", content);
        link_to(t / "c1", t / "d/c2");
        link_to(t / "c1", t / "d/c3");
        write_file(t / "lone1", random_bytes(size, 42));  // its names have no other copy
        link_to(t / "lone1", t / "d/lone2");
        set_mtime(t / "c1", 3'000'000);
        set_mtime(t / "b", 2'000'000);
        set_mtime(t / "a1", 1'000'000);
        auto arena = fs::scan_root_frac(t.path(), {});
        ASSERT_TRUE(arena.ok());

        CountingFiles counting;
        const auto groups = find_duplicates(arena.value(), keep_all(), progress, counting).value();
        ASSERT_EQ(groups.size(), 1u);
        const DuplicateGroup& g = groups[0];
        EXPECT_EQ(copies_of(g),
                  (std::vector<std::set<std::string>>{
                      {t / "c1", t / "d/c2", t / "d/c3"}, {t / "b"}, {t / "a1", t / "d/a2"}}));
        EXPECT_EQ(models::dedup::copy_count(g), 3u);
        EXPECT_EQ(reclaimable_bytes(g), 2 * size);
        // Deleting these frees the reclaimable bytes; the newest copy keeps all its names.
        const auto surplus = models::dedup::surplus_paths(g);
        EXPECT_EQ(std::set<std::string>(surplus.begin(), surplus.end()),
                  (std::set<std::string>{t / "b", t / "a1", t / "d/a2"}));

        const bool sampled = size >= SAMPLE_THRESHOLD;
        const auto opens = [&](std::initializer_list<const char*> names) {
            int n = 0;
            for (const char* name : names) n += counting.opens(t / name);
            return n;
        };
        EXPECT_EQ(opens({"a1", "d/a2"}), sampled ? 3 : 2);
        EXPECT_EQ(opens({"c1", "d/c2", "d/c3"}), sampled ? 4 : 3);
        EXPECT_EQ(opens({"b"}), sampled ? 2 : 1);
        EXPECT_EQ(opens({"lone1", "d/lone2"}), 2);  // never read a second time
    }
}

// Their paths, twice PATH_MAX (4096 bytes) and more, cannot be opened in one call.
// A folder of many candidates is shared out in runs, each opening the folder for itself;
// copies in different runs still meet.
TEST_F(DedupTest, AFolderOfManyCandidatesIsSharedOutInRuns) {
    constexpr int FILES = 300;  // three runs
    std::set<std::set<std::string>> expected;
    for (int i = 0; i < FILES / 2; ++i) {
        const std::string content = random_bytes(100, 1000 + i);
        const std::string a = put("many/a" + std::to_string(1000 + i), content);
        const std::string b = put("many/b" + std::to_string(1000 + i), content);
        expected.insert({a, b});
    }
    EXPECT_EQ(as_set(path_sets(scan_and_find())), expected);
    EXPECT_EQ(files.folder_opens(dir / "many"), 3);
    EXPECT_EQ(files.relative_opens(), FILES);
}

TEST_F(DedupTest, FindsCopiesAtTheBottomOfAFolderChainFarDeeperThanOnePathMayBeLong) {
    std::string content = random_bytes(300000, 21);
    const std::string bottom = testing::make_chain(dir.path(), 100, std::string(100, 'n'), [&](int fd, int level) {
        if (level < 100) return;
        const auto write_at = [&](const char* name) {
            const int f = openat(fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(f, 0);
            ASSERT_EQ(::write(f, content.data(), content.size()), static_cast<ssize_t>(content.size()));
            ::close(f);
        };
        write_at("a");
        write_at("b");
        content[100000] = static_cast<char>(content[100000] ^ 0x5A);  // the samples still agree
        write_at("c");
    });
    ASSERT_GT(bottom.size(), size_t{2 * PATH_MAX});

    const auto groups = scan_and_find();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(path_sets(groups)[0], (std::set<std::string>{bottom + "/a", bottom + "/b"}));
    EXPECT_EQ(files.opens(bottom + "/c"), 2) << "sampled, then read whole";
    EXPECT_EQ(files.folder_opens(bottom), 1);
    EXPECT_EQ(files.relative_opens(), 3);
}

// The files of a folder with two or more candidates are opened by name relative to it, the
// folder once; a lone candidate by its path. A folder put in another's place after the scan is
// the one read, as its path would lead to it.
TEST_F(DedupTest, FilesOfAFolderAreOpenedRelativeToIt) {
    const std::string x = random_bytes(5000, 41);
    const std::string y = random_bytes(5000, 42);
    const std::string big = random_bytes(400000, 43);
    for (const char* p : {"a/x1", "a/x2", "x3"}) put(p, x);
    for (const char* p : {"a/y1", "b/y2"}) put(p, y);
    for (const char* p : {"a/c/big1", "a/c/big2"}) put(p, big);
    const auto arena = scan();

    auto groups = find(arena, keep_all());
    EXPECT_EQ(as_set(path_sets(groups)),
              (std::set<std::set<std::string>>{{dir / "a/x1", dir / "a/x2", dir / "x3"},
                                               {dir / "a/y1", dir / "b/y2"},
                                               {dir / "a/c/big1", dir / "a/c/big2"}}));
    EXPECT_EQ(files.folder_opens(dir / "a"), 1);
    EXPECT_EQ(files.folder_opens(dir / "a/c"), 1);
    EXPECT_EQ(files.folder_opens(dir / "b"), 0);
    EXPECT_EQ(files.folder_opens(dir.path()), 0);
    EXPECT_EQ(files.relative_opens(), 5) << "x1, x2, y1, big1, big2; the full hashes by path";

    std::filesystem::rename(dir / "a", dir / "old");
    for (const char* p : {"a/x1", "a/y1"}) put(p, y);
    put("a/x2", x);
    groups = find(arena, keep_all());
    EXPECT_EQ(as_set(path_sets(groups)),
              (std::set<std::set<std::string>>{{dir / "a/x2", dir / "x3"},
                                               {dir / "a/x1", dir / "a/y1", dir / "b/y2"}}));
}

// The real files, except that opening one chosen path fails for lack of descriptors from its
// nth opening on, as a real open does once it has waited in vain.
class ShortOfDescriptors final : public platform::FileOpener {
  public:
    ShortOfDescriptors(std::string path, int from) : path_(std::move(path)), from_(from) {}
    platform::OpenedFile open(const std::string& path) override { return open_in(nullptr, {}, path); }
    platform::OpenedFile open_in(const platform::OpenFolder* folder, std::string_view name,
                                 const std::string& path) override {
        if (path == path_ && ++opens_ >= from_) return {nullptr, EMFILE};
        return folder != nullptr ? platform::system_files().open_in(folder, name, path)
                                 : platform::system_files().open(path);
    }
    std::unique_ptr<platform::OpenFolder> open_folder(const std::string& path) override {
        return platform::system_files().open_folder(path);
    }

  private:
    const std::string path_;
    const int from_;
    std::atomic<int> opens_{0};
};

// A file that could not be opened for lack of descriptors fails the search with the system's
// text: its group would otherwise come out a copy short, or not at all.
TEST_F(DedupTest, AFileLeftUnopenedForLackOfDescriptorsFailsTheSearch) {
    const std::string small = random_bytes(5000, 51);
    const std::string big = random_bytes(400000, 52);
    for (const char* p : {"s/1", "s/2", "s/3"}) put(p, small);
    for (const char* p : {"b/1", "b/2"}) put(p, big);
    const auto arena = scan();
    const struct {
        const char* file;
        int from;  // the opening that fails
    } cases[] = {
        {"s/2", 1},  // sampled (read whole)
        {"b/2", 2},  // sampled, then its full hash
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ShortOfDescriptors opener(dir / c.file, c.from);
        const auto found = find_duplicates(arena, keep_all(), progress, opener);
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.error().text(), "I/O error at " + dir / c.file + ": Too many open files (os error 24)");
    }
    EXPECT_EQ(find(arena, keep_all()).size(), 2u) << "with descriptors enough, both groups";
}

TEST(DedupModelTest, ReclaimableBytesSaturates) {
    DuplicateGroup g;
    g.size = 1ull << 63;
    g.paths = {"a", "b"};
    EXPECT_EQ(reclaimable_bytes(g), 1ull << 63);
    g.paths.push_back("c");
    EXPECT_EQ(reclaimable_bytes(g), UINT64_MAX);
    g.paths = {"a"};
    EXPECT_EQ(reclaimable_bytes(g), 0u);
    g.paths = {"a", "b", "c"};
    g.copy_of = {0, 0, 1};  // a file with two names and a copy
    EXPECT_EQ(reclaimable_bytes(g), 1ull << 63);
    EXPECT_EQ(models::dedup::to_hex(Hash128{0x1, 0xABCDEF0000000000ull}), "abcdef00000000000000000000000001");
}

// Copies, not names, count; what is kept and what deleting frees follow the first copy.
TEST(DedupModelTest, CopiesOfGroupsWithHardLinks) {
    DuplicateGroup g;
    g.size = 10;
    g.paths = {"/n1", "/n2", "/m", "/o1", "/o2"};
    g.copy_of = {0, 0, 1, 2, 2};
    EXPECT_EQ(models::dedup::copy_count(g), 3u);
    EXPECT_EQ(reclaimable_bytes(g), 20u);
    EXPECT_EQ(models::dedup::surplus_paths(g), (std::vector<std::string>{"/m", "/o1", "/o2"}));

    // Fewer paths: the copies are numbered again in their new order.
    const DuplicateGroup part = models::dedup::with_paths(g, {4, 1, 3});
    EXPECT_EQ(part.paths, (std::vector<std::string>{"/o2", "/n2", "/o1"}));
    EXPECT_EQ(part.copy_of, (std::vector<uint32_t>{0, 1, 0}));
    EXPECT_EQ(part.size, 10u);
    EXPECT_EQ(models::dedup::copy_count(part), 2u);
    EXPECT_EQ(models::dedup::copy_count(models::dedup::with_paths(g, {0, 1})), 1u);

    // Without copy numbers every path is a copy of its own (a cloud drive's groups).
    const DuplicateGroup plain{{}, {"/x", "/y", "/z"}, 4};
    EXPECT_EQ(models::dedup::copy_count(plain), 3u);
    EXPECT_EQ(reclaimable_bytes(plain), 8u);
    EXPECT_EQ(models::dedup::surplus_paths(plain), (std::vector<std::string>{"/y", "/z"}));
    EXPECT_EQ(models::dedup::with_paths(plain, {2, 0}), (DuplicateGroup{{}, {"/z", "/x"}, 4}));
}

TEST(DedupSizeStageTest, CandidatesAreSizeTwinsAmongNonEmptyFiles) {
    testing::ArenaBuilder b("/r");
    const uint32_t d = b.add(0, "d", 0, true);
    const uint32_t f1 = b.add(0, "f1", 10);
    b.add(0, "f2", 11);
    const uint32_t f3 = b.add(d, "f3", 10);
    b.add(0, "z1", 0);
    b.add(0, "z2", 0);
    const uint32_t d2 = b.add(0, "d2", 0, true);
    b.arena.nodes[d2].size = 10;  // a folder of a twin's size is no candidate
    EXPECT_EQ(size_candidates(b.arena, 0), (std::vector<uint32_t>{f1, f3}));
    EXPECT_TRUE(size_candidates(b.arena, 11).empty());
}

}  // namespace
}  // namespace kestrova::scanner::dedup
