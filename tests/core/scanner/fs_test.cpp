#include "core/scanner/fs.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "core/utils/pool.h"
#include "core/utils/utf8.h"
#include "support/bundles.h"
#include "support/temp_tree.h"
#include "support/tree_compare.h"

namespace kestrova::scanner::fs {
namespace {

using models::node::FLAG_DIR;
using models::node::NodeArena;
using testing::TempDir;

NodeArena scan_ok(const std::string& path) {
    auto r = scan_root_frac(path, {});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return std::move(r).value();
}

// The child of folder id with the given name, or none.
std::optional<uint32_t> child(const NodeArena& a, uint32_t id, std::string_view name) {
    for (uint32_t c : a.children(id)) {
        if (a.name_of(c) == name) return c;
    }
    return std::nullopt;
}

// Runs f on a thread of its own with a stack of the given size, and waits for it.
template <typename F>
void run_with_stack(size_t bytes, F&& f) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        (*static_cast<std::remove_reference_t<F>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &f), 0);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}

TEST(ScanRoot, FailsOnlyForAMissingRootOrOneThatIsNotAFolder) {
    TempDir t;
    const std::string missing = t / "missing";
    auto r = scan_root_frac(missing, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "I/O error at " + missing + ": No such file or directory (os error 2)");

    const std::string file = t.file("plain.txt", 10);
    r = scan_root_frac(file, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Not a directory: " + file);

    std::atomic<uint64_t> batches{0};
    auto listed = read_entries(std::string("/tmp\0x", 6), batches);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().message, "path contains interior NUL byte");
}

// On Linux's own file systems no folder is a package: "x.app" is walked and shown like any
// folder, its contents counted one by one (the plain walk agrees).
TEST(ScanRoot, OnLinuxFileSystemsAPackageIsAnOrdinaryFolder) {
    TempDir t;
    t.mkdir("x.app");
    t.mkdir("x.app/Contents");
    t.file("x.app/Contents/bin", 300);
    t.file("x.app/Info.plist", 20);
    ASSERT_FALSE(bundles_below(t.path())) << "the test folder is on an HFS+ or APFS volume";
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain walk" : "fast walk");
        auto r = plain ? scan_root_plain(t.path(), {}) : scan_root_frac(t.path(), {});
        ASSERT_TRUE(r.ok());
        const NodeArena& a = r.value();
        const auto app = a.find(t / "x.app");
        ASSERT_TRUE(app.has_value());
        EXPECT_TRUE(a.nodes[*app].is_dir());
        EXPECT_EQ(+a.nodes[*app].files, 2u);
        EXPECT_EQ(+a.nodes[*app].dirs, 2u);
        EXPECT_TRUE(a.find(t / "x.app/Contents").has_value());
        EXPECT_EQ(+a.nodes[a.root].size, 320u);
    }
}

TEST(ScanRoot, CountsRegularFilesAndFoldersOnly) {
    const testing::BundlesEverywhere as_on_apfs;
    TempDir t;
    t.mkdir("docs");
    t.file("docs/a.txt", 1000);
    t.file("docs/empty1");
    t.file("docs/empty2");
    t.mkdir("empties");
    t.file("empties/e1");
    t.file("empties/e2");
    t.file("empties/e3");
    t.symlink("/etc", "link-to-dir");
    t.symlink(t / "docs/a.txt", "link-to-file");
    t.symlink("/nowhere", "dangling");
    t.fifo("pipe");
    t.socket("sock");
    t.mkdir("x.app");
    t.mkdir("x.app/Contents");
    t.file("x.app/Contents/bin", 300);
    t.file("x.app/Info.plist", 20);
    t.mkdir("Y.APP");
    t.file("Y.APP/inside", 5);
    t.file("bad\xFFname", 7);

    std::mutex m;
    std::map<std::string, uint64_t> reported;
    int phases = 0;
    auto r = scan_root_frac(
        t.path(),
        [&](std::string_view name, uint64_t bytes) {
            std::lock_guard lock(m);
            reported[std::string(name)] += bytes;
        },
        [&](uint32_t p) {
            EXPECT_EQ(p, 0u);
            ++phases;
        });
    ASSERT_TRUE(r.ok());
    const NodeArena& a = r.value();
    const auto& root = a.nodes[0];
    EXPECT_EQ(phases, 1);
    EXPECT_EQ(+root.size, 1000u + 320 + 5 + 7);
    EXPECT_EQ(+root.files, 9u) << "docs 3, empties 3, the bundle, Y.APP/inside, the bad name";
    EXPECT_EQ(+root.dirs, 4u) << "root, docs, empties, Y.APP";
    EXPECT_EQ(a.nodes.size(), 13u);
    for (const char* absent : {"link-to-dir", "link-to-file", "dangling", "pipe", "sock"}) {
        SCOPED_TRACE(absent);
        EXPECT_FALSE(child(a, 0, absent).has_value());
    }

    const auto bundle = child(a, 0, "x.app");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(+a.nodes[*bundle].size, 320u);
    EXPECT_EQ(a.nodes[*bundle].flags & FLAG_DIR, 0) << "a bundle is one leaf";
    EXPECT_EQ(+a.nodes[*bundle].first_child, models::node::NO_NODE);
    const auto upper = child(a, 0, "Y.APP");
    ASSERT_TRUE(upper);
    EXPECT_TRUE(a.nodes[*upper].is_dir()) << "extensions compare case-sensitively";

    const auto empties = child(a, 0, "empties");
    ASSERT_TRUE(empties);
    EXPECT_EQ(+a.nodes[*empties].size, 0u);
    EXPECT_EQ(+a.nodes[*empties].files, 3u);

    EXPECT_TRUE(child(a, 0, "bad\xEF\xBF\xBDname").has_value()) << "invalid bytes become U+FFFD";

    // Progress: once per file and per bundle, with its size.
    EXPECT_EQ(reported["x.app"], 320u);
    EXPECT_EQ(reported["a.txt"], 1000u);
    uint64_t total = 0;
    for (const auto& [name, bytes] : reported) total += bytes;
    EXPECT_EQ(total, +root.size);
    EXPECT_EQ(a.find(t / "docs"), child(a, 0, "docs"));
    EXPECT_EQ(a.stats.dirs_scanned, 4u);
    EXPECT_EQ(a.stats.unreadable_dirs, 0u);
}

TEST(ScanRoot, SevenAndEightEntryFoldersComeOutTheSame) {
    // Folders of 7 entries are listed inline, 8 or more fan out; the trees must not differ.
    TempDir t;
    for (const char* d : {"seven", "eight"}) {
        t.mkdir(d);
        const int n = std::string(d) == "seven" ? 7 : 8;
        for (int i = 0; i < n; ++i) {
            const std::string name = std::string(d) + "/e" + std::to_string(i);
            if (i % 3 == 0) {
                t.mkdir(name);
                t.file(name + "/f", 10 * i + 1);
            } else {
                t.file(name, i);
            }
        }
    }
    for (const char* d : {"seven", "eight"}) {
        SCOPED_TRACE(d);
        auto plain = scan_root_plain(t / d, {});
        ASSERT_TRUE(plain.ok());
        EXPECT_TRUE(testing::same_tree(scan_ok(t / d), plain.value()));
        // The children run from the last listed entry to the first.
        const NodeArena& a = plain.value();
        std::vector<uint32_t> ids;
        for (uint32_t c : a.children(0)) ids.push_back(c);
        EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend()));
    }
}

// A deterministic tree with the awkward cases mixed in: repeated names, empty folders and
// files, bundles, 7- and 8-entry folders, wide folders, non-UTF-8 names, links, FIFOs.
void make_random_tree(const TempDir& t, unsigned seed, int folders) {
    std::mt19937 rng(seed);
    const char* common[] = {"index.js", "README.md", "a", "Makefile", "__init__.py", "x.app", "data.bin"};
    std::vector<std::string> dirs{""};
    int unique = 0;
    for (int made = 0; made < folders;) {
        const std::string parent = dirs[rng() % dirs.size()];
        if (std::count(parent.begin(), parent.end(), '/') > 6) continue;
        const int widths[] = {0, 1, 2, 7, 8, 8, 12, 40};
        const int width = widths[rng() % 8];
        const std::string dir = (parent.empty() ? "" : parent + "/") + "d" + std::to_string(made++);
        t.mkdir(dir);
        dirs.push_back(dir);
        for (int i = 0; i < width; ++i) {
            const unsigned kind = rng() % 20;
            std::string name = rng() % 2 ? common[rng() % 7] : "u" + std::to_string(unique++);
            const std::string path = dir + "/" + name;
            if (access((t / path).c_str(), F_OK) == 0) continue;
            if (name == "x.app") {
                t.mkdir(path);
                t.file(path + "/payload", rng() % 5000);
            } else if (kind == 0) {
                t.symlink("..", path);
            } else if (kind == 1) {
                t.fifo(path);
            } else if (kind == 2) {
                t.file(dir + "/n\xC3" + std::to_string(i), rng() % 100);  // truncated sequence
            } else if (kind == 4) {
                const std::string folder = dir + "/p\xFF" + std::to_string(i);  // not UTF-8
                t.mkdir(folder);
                t.file(folder + "/inside", rng() % 100);
            } else {
                t.file(path, kind == 3 ? 0 : static_cast<off_t>(rng() % 100000));
            }
        }
    }
}

// A folder wide enough that its entries are shared out between threads, with names the rest of
// the tree also uses, sub-folders, a bundle, non-UTF-8 names and entries that are not counted.
void make_wide_folder(const TempDir& t, const std::string& dir, int entries) {
    t.mkdir(dir);
    for (int i = 0; i < entries; ++i) {
        const std::string path = dir + "/u" + std::to_string(i);
        switch (i % 97) {
            case 0:
                t.mkdir(path);
                t.file(path + "/index.js", i);
                break;
            case 1:
                t.mkdir(path + ".app");
                t.file(path + ".app/payload", 1000 + i);
                break;
            case 2:
                t.symlink("..", path);
                break;
            case 3:
                t.fifo(path);
                break;
            case 4:
                t.file(path + "\xFF", i);
                break;
            default:
                t.file(path, i % 5 ? i : 0);
        }
    }
}

TEST(ScanRoot, FastWalkMatchesThePlainConstructionNodeForNode) {
    TempDir t;
    make_random_tree(t, 7, 300);
    make_wide_folder(t, "d0/wide", 2600);
    auto plain = scan_root_plain(t.path(), {});
    ASSERT_TRUE(plain.ok());
    const NodeArena fast = scan_ok(t.path());
    EXPECT_TRUE(testing::same_tree(fast, plain.value()));
    EXPECT_GT(fast.nodes.size(), 1000u);
    // Every path the tree builds names its entry on disk, names that are not UTF-8 included;
    // those are shown lossily.
    EXPECT_GT(fast.raw_names.size(), 20u);
    for (uint32_t i = 0; i < fast.nodes.size(); ++i) {
        struct stat st {};
        const std::string path = fast.path_of(i);
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        if (fast.nodes[i].is_dir()) {
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
            if (i != fast.root) {
                EXPECT_EQ(fast.find(path), i) << path;
            }
        }
        EXPECT_TRUE(kestrova::utils::is_valid_utf8(fast.name_of(i)));
    }
    // Scanning twice gives the same tree.
    EXPECT_TRUE(testing::same_tree(scan_ok(t.path()), fast));
    // A sub-folder as root, and a root given with a trailing separator.
    auto plain_sub = scan_root_plain(t / "d0/", {});
    ASSERT_TRUE(plain_sub.ok());
    EXPECT_TRUE(testing::same_tree(scan_ok(t / "d0/"), plain_sub.value()));
}

TEST(ScanRoot, KeepsNamesOfTheLongestKindEvenWhenNoneOfTheirBytesIsUtf8) {
    // 255 bytes that are not UTF-8 are shown as 255 replacement characters, 765 bytes: the
    // longest names a folder can hold, beside ASCII names of many lengths up to 255 bytes.
    TempDir t;
    for (int d = 0; d < 6; ++d) {
        const std::string dir = "d" + std::to_string(d);
        t.mkdir(dir);
        for (int i = 0; i < 60; ++i) {
            // Bytes that each stand alone as one replacement character.
            std::string raw(255, '\xFF');
            raw[0] = static_cast<char>(0x80 + i);
            t.file(dir + "/" + raw, i);
            t.file(dir + "/" + std::string(static_cast<size_t>(196 + i), 'a'), i);
            if (i % 20 == 0) {
                raw.back() = '\xFE';
                t.mkdir(dir + "/" + raw);
                t.file(dir + "/" + raw + "/" + std::string(255, 'b'), i);
            }
        }
    }
    auto plain = scan_root_plain(t.path(), {});
    ASSERT_TRUE(plain.ok());
    const NodeArena fast = scan_ok(t.path());
    EXPECT_TRUE(testing::same_tree(fast, plain.value()));
    EXPECT_EQ(fast.nodes[fast.root].files, 6u * (120 + 3));
    size_t longest = 0;
    for (uint32_t i = 0; i < fast.nodes.size(); ++i) longest = std::max(longest, fast.name_of(i).size());
    EXPECT_EQ(longest, 3u * 255);
}

TEST(ScanRoot, ScansAFolderChainFarDeeperThanOnePathMayBeLong) {
    // About 2,040 levels down the paths pass PATH_MAX (4096 bytes), which one call refuses.
    const testing::BundlesEverywhere as_on_apfs;
    TempDir t;
    constexpr int kLevels = 2500;
    uint64_t size = 0;
    uint32_t files = 0;
    const std::string bottom = testing::make_chain(t.path(), kLevels, "d", [&](int fd, int level) {
        if (level % 100 == 0) {
            testing::file_at(fd, "f", level);
            size += static_cast<uint64_t>(level);
            ++files;
        }
        if (level == kLevels) {
            testing::file_at(fd, "leaf", 12345);
            // A bundle is measured by a walk of its own.
            ASSERT_EQ(mkdirat(fd, "x.app", 0755), 0);
            const int app = openat(fd, "x.app", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_EQ(mkdirat(app, "Contents", 0755), 0);
            const int contents = openat(app, "Contents", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            testing::file_at(contents, "bin", 777);
            close(contents);
            close(app);
            size += 12345 + 777;
            files += 2;
        }
    });
    ASSERT_GT(bottom.size(), size_t{PATH_MAX});

    // However deep, no more folders are held open than a few per pool thread.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    auto fast = scan_root_frac(t.path(), {});
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(fast.ok());
    const NodeArena& a = fast.value();
    EXPECT_EQ(a.stats.unreadable_dirs, 0u);
    EXPECT_EQ(+a.nodes[0].size, size);
    EXPECT_EQ(+a.nodes[0].files, files);
    EXPECT_EQ(+a.nodes[0].dirs, static_cast<uint32_t>(kLevels) + 1);
    EXPECT_EQ(a.nodes.size(), size_t{kLevels} + 1 + files);
    const auto bottom_id = a.find(bottom);
    ASSERT_TRUE(bottom_id);
    EXPECT_EQ(+a.nodes[*bottom_id].depth, kLevels);
    EXPECT_EQ(+a.nodes[*bottom_id].size, uint64_t{kLevels} + 12345 + 777);

    // The plain construction recurses once per level, with frames that AddressSanitizer makes
    // several times larger: it runs on a thread with room for 2,500 of them.
    std::optional<utils::Result<NodeArena, ScanError>> plain;
    const std::string root = t.path();
    run_with_stack(size_t{512} << 20, [&] { plain.emplace(scan_root_plain(root, {})); });
    ASSERT_TRUE(plain && plain->ok());
    EXPECT_TRUE(testing::same_tree(a, plain->value()));

    // A root whose own path is too long for one call.
    const std::string deep_root = bottom.substr(0, bottom.size() - 2 * 400);
    ASSERT_GE(deep_root.size(), size_t{PATH_MAX});
    const NodeArena sub = scan_ok(deep_root);
    EXPECT_EQ(sub.stats.unreadable_dirs, 0u);
    EXPECT_EQ(+sub.nodes[0].dirs, 401u);
    EXPECT_EQ(+sub.nodes[0].size, 2100u + 2200 + 2300 + 2400 + 2500 + 12345 + 777);
}

TEST(ScanRoot, HandlesAMillionEntriesInOneFolder) {
    TempDir t;
    const std::string dir = t.mkdir("wide");
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    constexpr int kCount = 1'000'000;
    char name[32];
    for (int i = 0; i < kCount; ++i) {
        std::snprintf(name, sizeof name, "f%07d", i);
        const int f = openat(fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(f, 0);
        if (i % 1000 == 0) {
            ASSERT_EQ(ftruncate(f, i), 0);
        }
        close(f);
    }
    close(fd);
    std::atomic<uint64_t> calls{0};
    auto r = scan_root_frac(t.path(), [&](std::string_view, uint64_t) { calls.fetch_add(1); });
    ASSERT_TRUE(r.ok());
    const NodeArena& a = r.value();
    uint64_t expected_size = 0;
    for (int i = 0; i < kCount; i += 1000) expected_size += static_cast<uint64_t>(i);
    EXPECT_EQ(a.nodes.size(), size_t{kCount} + 2);
    EXPECT_EQ(+a.nodes[0].files, static_cast<uint32_t>(kCount));
    EXPECT_EQ(+a.nodes[0].size, expected_size);
    EXPECT_EQ(calls.load(), uint64_t{kCount});
    EXPECT_GE(a.stats.bulk_reads, 2u) << "a folder this large takes several batches";
}

TEST(Bundles, RecognisedByExactExtension) {
    const struct {
        const char* path;
        bool bundle;
    } cases[] = {
        {"/a/Safari.app", true}, {"x.kext", true}, {"y.bundle", true}, {"z.plugin", true},
        {"d.docset", true},      {"f.framework", true}, {"Mail.APP", false}, {".app", false},
        {"app", false},          {"a.app.zip", false},  {"a.ap\xFF", false}, {"/a/b.app/", true},
        {"a.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_bundle_path(c.path), c.bundle);
    }
}

// A file of n bytes of real data (allocated, unlike TempDir::file's sparse ones).
void write_data(const std::string& path, size_t n) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    const std::string data(n, 'k');
    ASSERT_EQ(::write(fd, data.data(), n), static_cast<ssize_t>(n));
    ::close(fd);
}

void hard_link(const TempDir& t, const std::string& from, const std::string& to) {
    ASSERT_EQ(::link((t / from).c_str(), (t / to).c_str()), 0) << to;
}

// du's total for dir with the given options, in bytes.
uint64_t du_total(const std::vector<std::string>& options, const std::string& dir) {
    std::vector<std::string> argv{"du", "-s"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(dir);
    const auto r = testing::run_program(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return std::strtoull(r.out.c_str(), nullptr, 10);
}

// Sparse files, files with data, hard links within one folder and across folders, empty and
// nested folders.
void make_linked_tree(const TempDir& t) {
    t.mkdir("a");
    t.mkdir("a/deep");
    t.mkdir("b");
    t.mkdir("empty");
    t.file("sparse", 100 << 20);  // 100 MiB, no blocks
    t.file("a/deep/sparse", 3 << 20);
    write_data(t / "data", 10000);
    write_data(t / "a/shared", 70000);
    hard_link(t, "a/shared", "b/shared-link");
    hard_link(t, "a/shared", "a/deep/again");
    hard_link(t, "a/shared", "a/shared-too");
    write_data(t / "b/pair", 5000);
    hard_link(t, "b/pair", "pair-link");
    t.file("b/sparse-linked", 1 << 20);
    hard_link(t, "b/sparse-linked", "a/sparse-linked");
    for (int i = 0; i < 12; ++i) write_data(t / ("a/f" + std::to_string(i)), 100 * i);  // 8+ entries
}

using Scanner = utils::Result<NodeArena, ScanError> (*)(std::string_view, const ProgressFn&, const PhaseFn&,
                                                         SizeBasis);

// Every folder holds its own bytes plus its children's; returns the folders' own bytes.
uint64_t check_folder_sums(const NodeArena& a, SizeBasis basis) {
    uint64_t own_total = 0;
    for (uint32_t id = 0; id < a.nodes.size(); ++id) {
        if (!a.nodes[id].is_dir()) continue;
        uint64_t children = 0;
        for (uint32_t c : a.children(id)) children += +a.nodes[c].size;
        struct stat st {};
        EXPECT_EQ(::lstat(a.path_of(id).c_str(), &st), 0);
        const uint64_t own = basis == SizeBasis::OnDisk ? uint64_t(st.st_blocks) * 512 : 0;
        EXPECT_EQ(+a.nodes[id].size, children + own) << a.path_of(id);
        own_total += uint64_t(st.st_size);
    }
    return own_total;
}

TEST(SizeBasis, TotalsMatchDuOnSparseFilesAndHardLinks) {
    // The test's temporary folder, and tmpfs where there is one (it allocates whole pages).
    std::vector<std::string> bases{""};
    struct statfs sf {};
    if (::statfs("/dev/shm", &sf) == 0 && sf.f_type == 0x01021994 /* TMPFS_MAGIC */ && ::access("/dev/shm", W_OK) == 0) {
        bases.push_back("/dev/shm");
    }
    const char* saved = std::getenv("TMPDIR");
    const std::string saved_tmpdir = saved ? saved : "";
    const struct {
        const char* name;
        Scanner scan;
    } scanners[] = {{"fast walk", &scan_root_frac}, {"plain construction", &scan_root_plain}};
    for (const std::string& base : bases) {
        if (!base.empty()) ::setenv("TMPDIR", base.c_str(), 1);
        TempDir t;
        if (saved) {
            ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        make_linked_tree(t);
        for (const auto& s : scanners) {
            SCOPED_TRACE(std::string(s.name) + " in " + (base.empty() ? "the temporary folder" : base));
            auto disk = s.scan(t.path(), {}, {}, SizeBasis::OnDisk);
            ASSERT_TRUE(disk.ok());
            const NodeArena& d = disk.value();
            EXPECT_EQ(+d.nodes[d.root].size, du_total({"-B1"}, t.path()));
            check_folder_sums(d, SizeBasis::OnDisk);
            // Each inode counts at its first name in order of ids, its other names are empty.
            std::map<ino_t, std::vector<uint32_t>> names;
            for (uint32_t id = 0; id < d.nodes.size(); ++id) {
                struct stat st {};
                ASSERT_EQ(::lstat(d.path_of(id).c_str(), &st), 0);
                if (d.nodes[id].is_dir()) continue;
                names[st.st_ino].push_back(id);
                const bool first = names[st.st_ino].size() == 1;
                EXPECT_EQ(+d.nodes[id].size, first ? uint64_t(st.st_blocks) * 512 : 0) << d.path_of(id);
            }
            EXPECT_EQ(names.size(), 18u);  // 23 names of 18 inodes
            // Apparent sizes: every name counts its full length, folders count nothing of their
            // own; du -sb -l counts every name too, but adds the folders' own lengths.
            auto apparent = s.scan(t.path(), {}, {}, SizeBasis::Apparent);
            ASSERT_TRUE(apparent.ok());
            const NodeArena& a = apparent.value();
            const uint64_t folders_own = check_folder_sums(a, SizeBasis::Apparent);
            EXPECT_EQ(+a.nodes[a.root].size, du_total({"-b", "-l"}, t.path()) - folders_own);
            EXPECT_GT(+a.nodes[a.root].size, uint64_t{100} << 20);
            EXPECT_LT(+d.nodes[d.root].size, uint64_t{1} << 20);
            EXPECT_EQ(a.nodes.size(), d.nodes.size());
        }
    }
}

TEST(SizeBasis, FastWalkMatchesThePlainConstructionNodeForNodeOnDisk) {
    TempDir t;
    make_random_tree(t, 11, 200);
    make_wide_folder(t, "d0/wide", 2600);
    // Hard links everywhere: inside the wide folder (whose entries are shared out between
    // threads), across folders, several names per inode.
    std::vector<std::string> folders;
    for (const auto& e : std::filesystem::recursive_directory_iterator(t.path())) {
        // Not into bundles: they are measured whole, without merging links inside.
        const std::string rel = e.path().string().substr(t.path().size() + 1);
        if (e.is_directory() && !e.is_symlink() && rel.find(".app") == std::string::npos) folders.push_back(rel);
    }
    std::mt19937 rng(5);
    for (int i = 5; i < 2600; i += 7) {
        if (i % 97 < 5) continue;
        const std::string from = "d0/wide/u" + std::to_string(i);
        write_data(t / from, 100 + i);  // blocks to count (the tree's files are sparse)
        hard_link(t, from, "d0/wide/l" + std::to_string(i));
        if (rng() % 3 == 0) hard_link(t, from, folders[rng() % folders.size()] + "/m" + std::to_string(i));
    }
    auto plain = scan_root_plain(t.path(), {}, {}, SizeBasis::OnDisk);
    ASSERT_TRUE(plain.ok());
    const NodeArena fast = scan_root_frac(t.path(), {}, {}, SizeBasis::OnDisk).value();
    EXPECT_TRUE(testing::same_tree(fast, plain.value()));
    EXPECT_EQ(+fast.nodes[fast.root].size, du_total({"-B1"}, t.path()));
    // The bases really differ on this tree, and apparent sizes are still the plain ones.
    const NodeArena apparent = scan_ok(t.path());
    EXPECT_NE(+apparent.nodes[apparent.root].size, +fast.nodes[fast.root].size);
    EXPECT_TRUE(testing::same_tree(apparent, scan_root_plain(t.path(), {}).value()));
}

TEST(WalkSize, TotalsWithoutNodesAndCountsUnreadableAsOneFolder) {
    TempDir t;
    t.mkdir("b");
    t.mkdir("b/c");
    t.file("b/c/x", 40);
    t.file("b/y", 2);
    t.mkdir("b/z.app");
    t.file("b/z.app/w", 1);
    EXPECT_EQ(walk_size(t / "b"), (NodeStats{43, 3, 3}));
    EXPECT_EQ(walk_size(t / "missing"), (NodeStats{0, 0, 1}));
    // Size on disk: allocated blocks, the folders' own included.
    write_data(t / "b/c/real", 9000);
    EXPECT_EQ(walk_size(t / "b", SizeBasis::OnDisk), (NodeStats{du_total({"-B1"}, t / "b"), 4, 3}));
    EXPECT_EQ(walk_size(t / "missing", SizeBasis::OnDisk), (NodeStats{0, 0, 1}));
}

TEST(Pool, SizedFromPhysicalCores) {
    const struct {
        int physical;
        unsigned available;
        int threads;
    } cases[] = {{1, 2, 2}, {2, 2, 3}, {3, 6, 5}, {8, 16, 12}, {0, 4, 6}, {0, 0, 6}, {-1, 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.physical);
        EXPECT_EQ(utils::pool::thread_count_for(c.physical, c.available), c.threads);
    }
    EXPECT_GE(utils::pool::global().max_concurrency(), 2);
}

// Under an address-space limit the workers' stacks, mapped whole when each starts, fit a
// quarter of what is left.
TEST(Pool, WorkersStacksFitAQuarterOfTheAddressSpaceLeft) {
    const struct {
        const char* name;
        int threads;
        std::optional<uint64_t> left;
        utils::pool::Shape shape;
    } cases[] = {
        {"no limit", 23, std::nullopt, {23, utils::pool::STACK_BYTES}},
        {"a limit with room to spare", 23, uint64_t{100} << 30, {23, utils::pool::STACK_BYTES}},
        {"1 GB: every worker, smaller stacks", 23, 1'000'000'000, {23, 250'000'000 / 22}},
        {"150 MB: fewer workers at the smallest stack", 23, 150'000'000, {9, utils::pool::MIN_STACK_BYTES}},
        {"10 MB: no worker, the calling thread works alone", 23, 10'000'000, {1, utils::pool::MIN_STACK_BYTES}},
        {"nothing left", 23, 0, {1, utils::pool::MIN_STACK_BYTES}},
        {"one thread asked for", 1, 10'000'000, {1, utils::pool::STACK_BYTES}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const utils::pool::Shape s = utils::pool::shape_for(c.threads, c.left);
        EXPECT_EQ(s.threads, c.shape.threads);
        EXPECT_EQ(s.stack_bytes, c.shape.stack_bytes);
        if (c.left && s.threads > 1) {
            EXPECT_LE(uint64_t(s.threads - 1) * s.stack_bytes, *c.left / 4);
        }
    }
}

}  // namespace
}  // namespace kestrova::scanner::fs
