/*
 * Checks how a shown tree is compared with earlier scans of the same root that are kept as history
 * files. Tests record small trees into a temporary folder, ask history_offers which of them fit
 * the state, and pass one source to start. The load then runs in the background while drive()
 * turns the Ui's scheduled polls until comparison_loading falls. A finished comparison belongs to
 * one tree object, so after the shown tree changes, follow_tree has to compare again or end the
 * mode.
 */
#include "core/runs/compare_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "core/i18n/catalog.h"
#include "core/models/scan_store.h"
#include "support/arena_builder.h"
#include "support/recording_ui.h"
#include "support/temp_tree.h"

namespace kestrova::runs::compare_run {
namespace {

using namespace std::chrono_literals;
using models::node::NodeArena;
using models::size_basis::SizeBasis;
using models::state::ScannerState;
using models::state::TreePtr;

// The cast comes before the shift so that it is done in 64 bits, as are the products built from
// it.
constexpr uint64_t MiB = uint64_t{1} << 20;

// Only "big" varies between trees while "keep" stays at 2 MiB, so a total delta is the difference
// of the two arguments: 5 MiB shown against 1 MiB recorded gives 4 MiB.
NodeArena tree_with(uint64_t big) {
    testing::ArenaBuilder b("/data");
    b.add(0, "big", big);
    b.add(0, "keep", 2 * MiB);
    // The arena is a member of the local builder, which a plain return would copy, so the move is
    // spelled out.
    return std::move(b.arena);
}

class CompareRunTest : public ::testing::Test {
  protected:
    CompareRunTest() {
        // The labels are compared as English text, so the locale is fixed before any is made.
        i18n::set_locale("en");
        state.scan_root = "/data";
        state.arena = std::make_shared<const NodeArena>(tree_with(5 * MiB));
        // The shown tree counts as scanned at second 2000. A history entry recorded at that same
        // second is the shown scan itself and must not be offered.
        state.scanned_at = std::chrono::system_clock::time_point(std::chrono::seconds(2000));
    }
    // Runs the scheduled polls until the run is done.
    void drive() {
        // The loop is bounded, so a run that never ends fails the check below after at least 20
        // seconds instead of hanging.
        for (int i = 0; i < 20000 && state.comparison_loading; ++i) {
            ui.run_scheduled();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_FALSE(state.comparison_loading);
    }

    testing::TempDir dir;
    models::state::ScannerState state{models::settings::AppSettings{}, {}, {}, true};
    testing::RecordingUi ui;
};

TEST_F(CompareRunTest, TheEarlierScansOfTheShownRootAreOfferedAndOneComparedWithTheTree) {
    // Of the four records only this one fits. Each of the others differs from it in one respect
    // that rules it out: basis, time or root.
    ASSERT_TRUE(history::record(tree_with(1 * MiB), "/data", 1000, SizeBasis::Apparent, {}, dir.path()));
    ASSERT_TRUE(history::record(tree_with(1 * MiB), "/data", 1500, SizeBasis::OnDisk, {}, dir.path()));
    ASSERT_TRUE(history::record(tree_with(5 * MiB), "/data", 2000, SizeBasis::Apparent, {}, dir.path()));
    ASSERT_TRUE(history::record(tree_with(1 * MiB), "/other", 1000, SizeBasis::Apparent, {}, dir.path()));
    // The clock stands 3 days and 60 seconds after the scan at 1000, just past the step to "3 days
    // ago".
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1000 + 3 * 86400 + 60));
    const Offers offers = history_offers(state, dir.path(), now);
    // Not the scan shown (recorded at 2000), not the other basis, not the other root.
    ASSERT_EQ(offers.sources.size(), 1u);
    EXPECT_EQ(offers.sources[0].label, "3 days ago");
    EXPECT_TRUE(offers.sources[0].history);

    ASSERT_NE(start(state, ui, offers.sources[0]), nullptr);
    EXPECT_TRUE(state.comparison_loading);
    drive();
    ASSERT_TRUE(active(state));
    EXPECT_EQ(state.comparison->label, "3 days ago");
    EXPECT_EQ(state.comparison->result->total_delta(), int64_t(4 * MiB));
    ASSERT_EQ(state.comparison->result->grown.size(), 1u);
    EXPECT_EQ(state.comparison->result->grown[0].path, "/data/big");

    // A later tree of the folder (a live change) is compared again, the order kept.
    state.comparison->sort_by_change = true;
    state.arena = std::make_shared<const NodeArena>(tree_with(9 * MiB));
    // The comparison is still stored but was made for the previous tree object, so it no longer
    // counts as active until it has been redone.
    EXPECT_FALSE(active(state));
    ASSERT_NE(follow_tree(state, ui), nullptr);
    EXPECT_EQ(follow_tree(state, ui), nullptr) << "one run at a time";
    drive();
    ASSERT_TRUE(active(state));
    // The new tree is measured against the same recorded scan, not against the tree shown before:
    // 9 MiB less 1 MiB is 8 MiB, where the previous tree would give 4 MiB.
    EXPECT_EQ(state.comparison->result->total_delta(), int64_t(8 * MiB));
    EXPECT_EQ(state.comparison->label, "3 days ago");
    EXPECT_TRUE(state.comparison->sort_by_change);
    EXPECT_EQ(follow_tree(state, ui), nullptr) << "nothing to follow while the mode holds";

    // Another folder shown ends it; so does leave.
    const TreePtr shown = state.arena;
    testing::ArenaBuilder elsewhere("/elsewhere");
    state.arena = std::make_shared<const NodeArena>(std::move(elsewhere.arena));
    EXPECT_EQ(follow_tree(state, ui), nullptr);
    EXPECT_FALSE(state.comparison);
    state.arena = shown;
    leave(state, ui);
    EXPECT_FALSE(state.comparison);
}

// A remote tree of /data and the local folder /data are two histories: each is offered only
// its own scans, and a comparison made on one does not follow onto the other.
TEST_F(CompareRunTest, ARemoteTreeIsComparedWithItsOwnScansOnly) {
    ASSERT_TRUE(history::record(tree_with(1 * MiB), "/data", 1000, SizeBasis::Apparent, {}, dir.path()));
    ASSERT_TRUE(history::record(tree_with(3 * MiB), "ssh://nas/data", 1200, SizeBasis::Apparent, {}, dir.path()));
    ASSERT_TRUE(history::record(tree_with(3 * MiB), "ssh://nas:2222/data", 1300, SizeBasis::Apparent, {}, dir.path()));
    ASSERT_TRUE(history::record(tree_with(5 * MiB), "ssh://nas/data", 2000, SizeBasis::Apparent, {}, dir.path()));
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1000 + 3 * 86400 + 60));
    const auto files = [&](const Offers& offers) {
        std::vector<std::string> out;
        for (const Source& s : offers.sources) out.push_back(std::filesystem::path(s.file).filename().string());
        return out;
    };
    // A history file is named by the key of its root, the time in seconds and the size basis.
    // Comparing names therefore shows which root and which scan an offer came from.
    const auto file_of = [&](std::string_view root, uint64_t at) {
        return models::scan_store::key_for(root) + "." + std::to_string(at) + ".apparent.khist";
    };
    EXPECT_EQ(files(history_offers(state, dir.path(), now)), std::vector<std::string>{file_of("/data", 1000)});

    // The same tree shown as the remote scan of nas:/data (as remote_scan_run leaves it).
    state.snapshot_source = "nas:/data";
    state.remote = ScannerState::RemoteSource{"nas:/data", "nas"};
    EXPECT_EQ(history_root(state), "ssh://nas/data");
    const Offers offers = history_offers(state, dir.path(), now);
    EXPECT_EQ(files(offers), std::vector<std::string>{file_of("ssh:/nas/data", 1200)});
    ASSERT_EQ(offers.sources.size(), 1u);
    ASSERT_NE(start(state, ui, offers.sources[0]), nullptr);
    drive();
    ASSERT_TRUE(active(state));
    // The remote scan at 1200 had 3 MiB in "big", so 5 MiB shown gives 2 MiB. The local scan at
    // 1000 would have given 4 MiB, so a mix-up of the histories would show in the number.
    EXPECT_EQ(state.comparison->result->total_delta(), int64_t(2 * MiB));

    // Rescan: a later remote tree is compared again with the same scan.
    state.arena = std::make_shared<const NodeArena>(tree_with(8 * MiB));
    ASSERT_NE(follow_tree(state, ui), nullptr);
    drive();
    ASSERT_TRUE(active(state));
    EXPECT_EQ(state.comparison->result->total_delta(), int64_t(5 * MiB));

    // The local folder of the same path shown next: the comparison ends.
    state.snapshot_source.reset();
    state.remote.reset();
    // The path and sizes equal those of the remote tree just compared. Only the cleared remote
    // fields tell the two apart, and that must be enough to end the comparison.
    state.arena = std::make_shared<const NodeArena>(tree_with(8 * MiB));
    EXPECT_EQ(follow_tree(state, ui), nullptr);
    EXPECT_FALSE(state.comparison);

    // A file opened from disk has no history.
    state.snapshot_source = "/tmp/data.json";
    EXPECT_FALSE(history_root(state));
    EXPECT_TRUE(history_offers(state, dir.path(), now).sources.empty());
}

TEST_F(CompareRunTest, AResultForATreeNoLongerShownIsDroppedAndAFailureSaysWhy) {
    const auto file = history::record(tree_with(1 * MiB), "/data", 1000, SizeBasis::Apparent, {}, dir.path());
    ASSERT_TRUE(file);
    ASSERT_NE(start(state, ui, {file.value(), true, "then"}), nullptr);
    // The tree is replaced after start and before any poll, so the result arrives for a tree that
    // is gone. No earlier comparison exists to be kept up, so nothing is stored, and no message
    // appears either, as this is not a failure.
    state.arena = std::make_shared<const NodeArena>(tree_with(7 * MiB));
    drive();
    EXPECT_FALSE(state.comparison) << "a new comparison is dropped, not followed";
    EXPECT_FALSE(state.comparison_message);

    // Cutting the last 4 bytes leaves a file that still opens but is incomplete, which is reported
    // as damage.
    std::filesystem::resize_file(file.value(), std::filesystem::file_size(file.value()) - 4);
    ASSERT_NE(start(state, ui, {file.value(), true, "then"}), nullptr);
    drive();
    EXPECT_FALSE(state.comparison);
    ASSERT_TRUE(state.comparison_message);
    // rfind with position 0 can match only at the start, so this is a prefix test. The label comes
    // first in the message, and the detail after "damaged: " is left open.
    EXPECT_EQ(state.comparison_message->rfind("then: damaged: ", 0), 0u) << *state.comparison_message;
}

TEST(CompareRunLabels, AgesReadAsTheyAreFarBack) {
    i18n::set_locale("en");
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    const struct {
        std::chrono::seconds back;
        const char* label;  // a regular expression
    } cases[] = {
        {30s, "30s ago"},
        {std::chrono::hours(5), "5h ago"},
        {std::chrono::hours(24), "1 day ago"},
        {std::chrono::hours(24 * 13 + 23), "13 days ago"},
        {std::chrono::hours(24 * 14), "[0-9]{4}-[0-9]{2}-[0-9]{2}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(std::regex_match(scan_date_label(now - c.back, now), std::regex(c.label)))
            << scan_date_label(now - c.back, now);
    }
}

}  // namespace
}  // namespace kestrova::runs::compare_run
