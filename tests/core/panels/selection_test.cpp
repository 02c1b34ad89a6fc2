/*
 * Checks the texts and values that describe the hovered, selected or current item. Most tests fill
 * a ScannerState, turn it into SelectionInputs with selection_inputs, and pass those to
 * describe_selection, whose SelectionView holds the finished texts. A hovered item comes before
 * the selected path, which comes before the current folder. The small text helpers are also tested
 * directly. Interface language and time zone are process-wide, so the fixture and a scoped guard
 * set them and put them back.
 */
#include "core/panels/selection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "core/i18n/catalog.h"
#include "support/arena_builder.h"

namespace kestrova::panels {
namespace {

using models::node::FLAG_ADDED;
using models::node::FLAG_REMOVED;
using models::node::NodeArena;
using models::state::NodeInfo;
using models::state::ScannerState;
using testing::ArenaBuilder;

ScannerState empty_state() { return ScannerState(models::settings::AppSettings{}, {}, {}, true); }

// /data (root "data") with sub/ holding photo.jpeg and raw/, and notes beside sub.
struct Tree {
    // Indexes into arena.nodes. They stay valid after the arena is moved into a state, so tests go
    // on using them then.
    uint32_t sub, photo, raw, notes;
    NodeArena arena;
};
// The tests rely on these sizes: sub is 3000 + 500 = 3500, and the root is 3500 + 1000 = 4500.
Tree make_tree() {
    ArenaBuilder b("/data", "data");
    Tree t;
    t.sub = b.add(b.arena.root, "sub", 0, true);
    t.photo = b.add(t.sub, "photo.jpeg", 3000);
    t.raw = b.add(t.sub, "raw", 0, true);
    b.add(t.raw, "a.cr2", 500);
    t.notes = b.add(b.arena.root, "notes", 1000);
    // The builder counts direct children only; a scan counts the whole subtree.
    b.arena.nodes[b.arena.root].dirs = 3;
    // A folder's dirs count includes the folder itself: the root has data, sub and raw, which the
    // panel shows as 2. The files are photo.jpeg, a.cr2 and notes.
    b.arena.nodes[b.arena.root].files = 3;
    // sub and raw, shown as 1.
    b.arena.nodes[t.sub].dirs = 2;
    b.arena.nodes[t.sub].files = 2;
    t.arena = std::move(b.arena);
    return t;
}

// Moves the arena out of t and puts it behind a pointer to const. Changes to nodes must therefore
// be made on t.arena before this call, and each state needs a tree of its own or a shared pointer
// to the same one.
ScannerState state_with(Tree& t) {
    ScannerState s = empty_state();
    s.scan_root = "/data";
    s.current_path = "/data";
    s.arena = std::make_shared<const NodeArena>(std::move(t.arena));
    return s;
}

// Texts follow the interface language: English unless a test says otherwise.
class Selection : public ::testing::Test {
  protected:
    // The locale is global to the process, so the one found here is kept and restored in TearDown.
    // Tests may then switch languages freely without affecting those that run later.
    void SetUp() override {
        saved_ = i18n::current_locale();
        i18n::set_locale("en");
    }
    void TearDown() override { i18n::set_locale(saved_); }

  private:
    std::string saved_;
};

TEST_F(Selection, NothingHoveredAndNoScanShown) {
    // With neither a tree nor a hovered item, the view still has a text for each field: a dash
    // where there is no value, and plain zeros for size and counts.
    const ScannerState s = empty_state();
    const SelectionView v = describe_selection(selection_inputs(s));
    EXPECT_EQ(v.name, "Nothing selected");
    EXPECT_EQ(v.path_text, "—");
    EXPECT_EQ(v.size_text, "0 B");
    EXPECT_EQ(v.pct_text, "—");
    EXPECT_EQ(v.kind_text, "Folder");
    EXPECT_EQ(v.folders_text, "0");
    EXPECT_EQ(v.files_text, "0");
    EXPECT_EQ(v.path, std::nullopt);  // no "Reveal"
    EXPECT_EQ(v.bar, 0.0f);
    EXPECT_EQ(v.marking, Marking::Normal);
}

TEST_F(Selection, ScanShownDescribesTheCurrentFolderInFull) {
    Tree t = make_tree();
    ScannerState s = state_with(t);
    // The trailing slash must not prevent the lookup, and it does not appear in the path shown
    // below.
    s.current_path = "/data/sub/";
    const SelectionInputs in = selection_inputs(s);
    EXPECT_EQ(in.tree, s.arena.get());
    EXPECT_EQ(in.node, t.sub);
    EXPECT_EQ(in.reference_size, 3500u);
    EXPECT_EQ(in.reference_name, "sub");

    const SelectionView v = describe_selection(in);
    EXPECT_EQ(v.name, "sub");
    EXPECT_EQ(v.path_text, "/data/sub");
    EXPECT_EQ(v.path, "/data/sub");
    // 3500 / 1024 = 3.42, shown with one decimal.
    EXPECT_EQ(v.size_text, "3.4 KB");
    EXPECT_EQ(v.pct_text, "—");  // no volume holds it
    EXPECT_EQ(v.kind_text, "Folder");
    EXPECT_EQ(v.folders_text, "1");  // raw; sub itself is not inside sub
    EXPECT_EQ(v.files_text, "2");
    EXPECT_EQ(v.share_text, "Share of sub");
    // The folder described is also the reference, so its share is 3500 / 3500 and the bar is full.
    EXPECT_EQ(v.share_pct_text, "100.00%");
    EXPECT_EQ(v.bar, 1.0f);
}

TEST_F(Selection, PageChoosesTheNodeAndTheReference) {
    Tree t = make_tree();
    ScannerState base = state_with(t);
    // The clone outlives the temporary builder. This tree has its own root, again at index 0, so
    // the test compares the tree pointer as well as the node index.
    auto other =
        std::make_shared<const NodeArena>(ArenaBuilder("/data/sub", "Other").arena.clone());
    struct Case {
        const char* name;
        std::optional<std::string> current;
        std::optional<std::string> selected;
        bool other_open;
        // The indexes come from t, whose nodes now live in base.arena. They hold for each case
        // because the states share that one arena.
        uint32_t node;  // in the shown tree; the Other tree's root is 0
        const char* reference;
    } cases[] = {
        {"selected file, found beside its folder", "/data", "/data/sub/photo.jpeg", false, t.photo,
         "data"},
        {"selected folder, found in the index", "/data", "/data/sub/raw", false, t.raw, "data"},
        {"selected path gone: the current folder", "/data/sub", "/data/gone.txt", false, t.sub,
         "sub"},
        {"current folder unknown: the root", "/nowhere", std::nullopt, false, 0, "data"},
        {"no current folder: the root", std::nullopt, std::nullopt, false, 0, "data"},
        {"Other tree open: its root", "/data/sub", "/data/notes", true, 0, "sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScannerState s = empty_state();
        s.arena = base.arena;
        s.current_path = c.current;
        s.selected_path = c.selected;
        // An open Other tree takes over the node, and the selected path is ignored. The reference
        // name still comes from the current folder of the main tree, hence "sub".
        if (c.other_open) s.other_arena = other;
        const SelectionInputs in = selection_inputs(s);
        EXPECT_EQ(in.tree, c.other_open ? other.get() : s.arena.get());
        EXPECT_EQ(in.node, c.node);
        EXPECT_EQ(in.reference_name, c.reference);
    }
}

TEST_F(Selection, KindText) {
    struct Case {
        bool is_dir;
        std::optional<std::string> path;
        const char* kind;
    } cases[] = {
        {true, "/a/archive.zip", "Folder"},      // a folder, whatever its name
        {false, "/a/photo.jpeg", "JPEG File"},   // upper case in the text
        {false, "/a/Photo.JpEg", "JPEG File"},   // any case
        {false, "/a/backup.tar.gz", "GZ File"},  // the last dot
        {false, "/a/README", "File"},            // no extension
        {false, "/a/.bashrc", "File"},           // a leading dot starts no extension
        {false, std::nullopt, "File"},           // no path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.value_or("(none)"));
        EXPECT_EQ(kind_text(c.is_dir, c.path), c.kind);
    }
    // In another language the sentence comes from the catalog, while the extension is still passed
    // in upper case.
    i18n::set_locale("de");
    EXPECT_EQ(kind_text(false, "/a/photo.jpeg"),
              i18n::translate("panel.ext_file", {{"ext", "JPEG"}}));
}

TEST_F(Selection, PercentKeepsAPointInEveryLanguage) {
    // Runs through the supported locales because some languages would write a decimal comma. Zero
    // and negative fractions give a dash, but a tiny positive one gives 0.00%, so a dash means no
    // value rather than a small one.
    for (std::string_view locale : i18n::supported_locales()) {
        SCOPED_TRACE(locale);
        i18n::set_locale(locale);
        EXPECT_EQ(percent_text(0.125f), "12.50%");
        EXPECT_EQ(percent_text(1.0f), "100.00%");
        EXPECT_EQ(percent_text(0.00004f), "0.00%");  // above 0, however small
        EXPECT_EQ(percent_text(0.0f), "—");
        EXPECT_EQ(percent_text(-0.5f), "—");
    }
}

TEST_F(Selection, ShareBarFill) {
    struct Case {
        uint64_t size, reference;
        // fraction is used only when reference is 0. Otherwise the fill is size / reference, such
        // as 50 / 200 = 0.25, and both ways end up between 0 and 1.
        float fraction, fill;
    } cases[] = {
        {50, 200, 0.9f, 0.25f},  // the reference decides, not the fraction
        {0, 0, 0.3f, 0.3f},      // reference 0: the fraction
        {10, 0, 1.7f, 1.0f},     // ... kept within the bar
        {10, 0, -0.2f, 0.0f},
        {900, 300, 0.1f, 1.0f},  // larger than the reference: full, never beyond
        {UINT64_MAX, 1, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.reference));
        EXPECT_FLOAT_EQ(share_fill(c.size, c.reference, c.fraction), c.fill);
    }
}

TEST_F(Selection, HoverDetailsDescribeTheItemAndThePanelNodeStandsInForOther) {
    Tree t = make_tree();
    ScannerState s = state_with(t);
    // The fraction 0.25 given here differs on purpose from the item's share of the current folder,
    // 3000 / 4500. The bar checked below must come from the sizes.
    NodeInfo hovered{
        "photo.jpeg", "/data/sub/photo.jpeg", "/data/sub/photo.jpeg", 3000, 2, 0.25f, t.photo,
        false};
    s.hover = hovered;
    SelectionView v = describe_selection(selection_inputs(s));
    EXPECT_EQ(v.name, "photo.jpeg");
    EXPECT_EQ(v.path, "/data/sub/photo.jpeg");
    EXPECT_EQ(v.size_text, "2.9 KB");
    EXPECT_EQ(v.kind_text, "JPEG File");
    EXPECT_EQ(v.folders_text, "—");  // a file holds none
    EXPECT_EQ(v.files_text, "—");
    EXPECT_EQ(v.share_text, "Share of data");
    EXPECT_FLOAT_EQ(v.bar, 3000.0f / 4500.0f);

    // The Other entry has no path: Reveal and the kind use the panel node's.
    s.hover = NodeInfo{"Other", "", std::nullopt, 1200, 1, 0.3f, models::node::NO_NODE, false};
    // Moves the current folder to sub, so the path expected for Reveal is sub's and cannot be
    // mistaken for the root's.
    s.current_path = "/data/sub";
    v = describe_selection(selection_inputs(s));
    EXPECT_EQ(v.name, "Other");
    EXPECT_EQ(v.path_text, "");
    EXPECT_EQ(v.path, "/data/sub");
    // Other is not a folder, and the path standing in for it, /data/sub, has no extension, so the
    // plain kind is left.
    EXPECT_EQ(v.kind_text, "File");
    // Without a tree it has nothing to reveal.
    SelectionInputs bare;
    // details points into s.hover, so s must stay alive and its hover unchanged while bare is in
    // use.
    bare.details = &*s.hover;
    EXPECT_EQ(describe_selection(bare).path, std::nullopt);
}

// Dates in UTC for the length of a test, whatever zone the machine is in.
class InUtc {
  public:
    // The old value is copied into a string before setenv, because the pointer from getenv may not
    // survive a change to the environment. tzset then makes the C library's local time functions
    // take up the new zone.
    InUtc() {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    // A variable that was not set is removed again rather than set to empty text, since the two
    // can mean different zones.
    ~InUtc() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    // Empty when TZ was not set at the start.
    std::optional<std::string> saved_;
};

// The cases sit on both sides of each change of unit: 30 days are still days and 31 are a month,
// 364 days are 11 months and 366 are a year. A time after now counts as today but keeps its own
// date. 1680350400 lies 1006 days before kNow, which gives 2 whole years.
TEST_F(Selection, ModifiedTextSaysHowLongAgoAndTheDateInEveryLanguage) {
    const InUtc utc;
    // 64 bits wide, so the sums in the table are done in 64 bits and narrowed to the 32-bit file
    // time only at the end.
    constexpr int64_t kNow = 1767268800;            // 2026-01-01 12:00 UTC
    constexpr uint32_t kDay = 86400;
    const struct {
        const char* locale;
        uint32_t mtime;
        const char* text;
    } cases[] = {
        {"en", 0, "—"},
        {"en", static_cast<uint32_t>(kNow), "today · 2026-01-01"},
        {"en", static_cast<uint32_t>(kNow + 5 * kDay), "today · 2026-01-06"},  // after now
        {"en", static_cast<uint32_t>(kNow - kDay), "1 day ago · 2025-12-31"},
        {"en", static_cast<uint32_t>(kNow - 30 * kDay), "30 days ago · 2025-12-02"},
        {"en", static_cast<uint32_t>(kNow - 31 * kDay), "1 month ago · 2025-12-01"},
        {"en", static_cast<uint32_t>(kNow - 364 * kDay), "11 months ago · 2025-01-02"},
        {"en", static_cast<uint32_t>(kNow - 366 * kDay), "1 year ago · 2024-12-31"},
        {"en", 1680350400, "2 years ago · 2023-04-01"},
        {"es", 1680350400, "hace 2 años · 2023-04-01"},
        {"de", 1680350400, "vor 2 Jahren · 2023-04-01"},
        {"fr", 1680350400, "il y a 2 ans · 2023-04-01"},
        {"nl", 1680350400, "2 jaar geleden · 2023-04-01"},
        {"ru", 1680350400, "2 г. назад · 2023-04-01"},
        {"zh-Hans", 1680350400, "2 年前 · 2023-04-01"},
        // Right to left: each value is isolated inside the sentence.
        {"ar", 1680350400, "\u2068منذ \u20682\u2069 سنة\u2069 · \u20682023-04-01\u2069"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.mtime));
        i18n::set_locale(c.locale);
        EXPECT_EQ(modified_text(c.mtime, kNow), c.text);
    }
}

// The described item's own time: a folder's newest entry, a hovered file's, none for "Other".
TEST_F(Selection, ModifiedIsTheDescribedItemsOwnTime) {
    // Must live until the last modified text is made, as the dates depend on the zone.
    const InUtc utc;
    Tree t = make_tree();
    // Times are written before state_with, which moves the arena out of reach of changes.
    t.arena.nodes[t.photo].mtime = 1680350400;
    t.arena.nodes[t.sub].mtime = 1680350400;
    t.arena.nodes[t.notes].mtime = 1600000000;
    t.arena.nodes[t.arena.root].mtime = 1680350400;
    ScannerState s = state_with(t);
    SelectionInputs in = selection_inputs(s);
    // selection_inputs fills now from the real clock. The test checks that once, then puts a fixed
    // time in its place so the expected ages do not change from day to day.
    EXPECT_GT(in.now, 1767268800) << "the clock's time";
    in.now = 1767268800;
    EXPECT_EQ(describe_selection(in).modified_text, "2 years ago · 2023-04-01");
    s.hover = NodeInfo{"notes", "/data/notes", "/data/notes", 1000, 1, 0.2f, t.notes, false};
    in = selection_inputs(s);
    // Set again because the inputs were made anew, with the clock's time.
    in.now = 1767268800;
    EXPECT_EQ(describe_selection(in).modified_text, "5 years ago · 2020-09-13");
    s.hover = NodeInfo{"Other", "", std::nullopt, 1200, 1, 0.3f, models::node::NO_NODE, false};
    EXPECT_EQ(describe_selection(selection_inputs(s)).modified_text, "—");
    // The hovered item would otherwise hide the selected path set next.
    s.hover.reset();
    s.selected_path = "/data/sub/raw";  // a folder without a known time
    EXPECT_EQ(describe_selection(selection_inputs(s)).modified_text, "—");
}

// The share of the disk is the item's size over the total of the volume holding it (the
// longest mount point it lies within), whatever the chart's root; none for a tree from
// elsewhere.
TEST_F(Selection, PercentOfDiskIsTheShareOfTheVolumeHoldingTheItem) {
    // Sets just the mount point and the total.
    auto disk = [](const char* mount, uint64_t total) {
        utils::disks::DiskEntry d;
        d.mount_point = mount;
        d.total_bytes = total;
        return d;
    };
    struct Case {
        // pct is the share of the volume and share that of the current folder, /data with 4500
        // bytes. On /data the first is 4500 / 9000 = 50%. The mount point /da begins the same text
        // but is no parent folder of /data. For notes the two are 1000 / 10000 and 1000 / 4500.
        const char* name;
        std::vector<utils::disks::DiskEntry> disks;
        std::optional<std::string> selected;
        bool hover_photo;
        bool snapshot;
        const char* pct;
        const char* share;
    } cases[] = {
        {"the folder shown, on /", {disk("/", 45000)}, std::nullopt, false, false, "10.00%",
         "100.00%"},
        {"the deepest mount point wins", {disk("/", 45000), disk("/data", 9000), disk("/da", 10)},
         std::nullopt, false, false, "50.00%", "100.00%"},
        {"a clicked file", {disk("/", 10000)}, "/data/notes", false, false, "10.00%", "22.22%"},
        {"a hovered file", {disk("/", 30000)}, std::nullopt, true, false, "10.00%", "66.67%"},
        {"no volume holds it", {disk("/elsewhere", 100)}, std::nullopt, false, false, "—",
         "100.00%"},
        {"its volume's size unknown", {disk("/", 0)}, std::nullopt, false, false, "—", "100.00%"},
        {"a saved scan", {disk("/", 45000)}, std::nullopt, false, true, "—", "100.00%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t = make_tree();
        const uint32_t photo = t.photo;
        ScannerState s = state_with(t);
        s.disks = c.disks;
        s.selected_path = c.selected;
        // A state that names a snapshot source gets no disk share, although / would hold its
        // paths. The share of the folder is still shown.
        if (c.snapshot) s.snapshot_source = "/saved/scan.kestrova";
        if (c.hover_photo) {
            // The fraction 1.0 given here must not show up: the expected share is 3000 / 4500 =
            // 66.67%.
            s.hover = NodeInfo{"photo.jpeg", "/data/sub/photo.jpeg", "/data/sub/photo.jpeg",
                               3000, 2, 1.0f, photo, false};
        }
        const SelectionView v = describe_selection(selection_inputs(s));
        EXPECT_EQ(v.pct_text, c.pct);
        EXPECT_EQ(v.share_pct_text, c.share);
    }
}

// The counts are the described item's own: for a folder the folders inside it (not itself)
// and its files, for a file none; found by path in the tree shown now, so they follow a tree
// replaced after a deletion or a live change.
TEST_F(Selection, CountsAreTheDescribedItemsOwn) {
    struct Case {
        const char* name;
        std::optional<std::string> selected;
        std::optional<std::string> hovered;  // a hovered path
        bool hovered_dir;
        const char* folders;
        const char* files;
    } cases[] = {
        {"the root shown", std::nullopt, std::nullopt, false, "2", "3"},
        {"a clicked folder", "/data/sub", std::nullopt, false, "1", "2"},
        {"a clicked folder with no folder inside", "/data/sub/raw", std::nullopt, false, "0",
         "1"},
        {"a clicked file", "/data/notes", std::nullopt, false, "—", "—"},
        {"a hovered folder", std::nullopt, "/data/sub", true, "1", "2"},
        {"a hovered file", std::nullopt, "/data/sub/photo.jpeg", false, "—", "—"},
        {"a hovered path the tree no longer holds", std::nullopt, "/data/gone", true, "—", "—"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t = make_tree();
        // raw counts itself, so 1 here is shown as 0 folders inside. The file is a.cr2.
        t.arena.nodes[t.raw].dirs = 1;
        t.arena.nodes[t.raw].files = 1;
        ScannerState s = state_with(t);
        s.selected_path = c.selected;
        // A node id from an older tree: only the path may be trusted.
        if (c.hovered) {
            // Index 0 is the root, whose counts would read 2 and 3. The hovered /data/sub expects
            // 1 and 2, which only a lookup by path gives.
            s.hover = NodeInfo{"x", *c.hovered, *c.hovered, 10, 1, 0.1f, 0, c.hovered_dir};
        }
        const SelectionView v = describe_selection(selection_inputs(s));
        EXPECT_EQ(v.folders_text, c.folders);
        EXPECT_EQ(v.files_text, c.files);
    }
}

TEST_F(Selection, LiveChangeMarkingOnlyWhenDescribedFromTheTree) {
    struct Case {
        uint8_t flags;
        Marking marking;
    } cases[] = {
        {0, Marking::Normal},
        {FLAG_ADDED, Marking::Added},
        {FLAG_REMOVED, Marking::Removed},
        {FLAG_ADDED | FLAG_REMOVED, Marking::Removed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.flags));
        Tree t = make_tree();
        t.arena.nodes[t.notes].flags |= c.flags;
        ScannerState s = state_with(t);
        s.selected_path = "/data/notes";
        EXPECT_EQ(describe_selection(selection_inputs(s)).marking, c.marking);
        // Same node, still flagged in the tree, and still selected. Once hover details describe
        // it, the marking is left out.
        s.hover = NodeInfo{"notes", "/data/notes", "/data/notes", 1000, 1, 0.2f, t.notes, false};
        EXPECT_EQ(describe_selection(selection_inputs(s)).marking, Marking::Normal);
    }
}

// Being a cloud drive is not enough: the name held in Cloud decides. A missing drive kind counts
// as writable.
TEST_F(Selection, ReadOnlyOnlyForGoogleDrive) {
    struct Case {
        std::optional<utils::disks::DriveKind> kind;
        bool read_only;
    } cases[] = {
        {std::nullopt, false},
        {utils::disks::DriveKind(utils::disks::DriveKind::Local{}), false},
        {utils::disks::DriveKind(utils::disks::DriveKind::Cloud{"Dropbox"}), false},
        {utils::disks::DriveKind(utils::disks::DriveKind::Cloud{"Google Drive"}), true},
    };
    for (const Case& c : cases) {
        ScannerState s = empty_state();
        s.drive_kind = c.kind;
        const SelectionInputs in = selection_inputs(s);
        EXPECT_EQ(in.read_only, c.read_only);
        // The view must carry the value on unchanged from the inputs, even with no tree to
        // describe.
        EXPECT_EQ(describe_selection(in).read_only, c.read_only);
    }
}

}  // namespace
}  // namespace kestrova::panels
