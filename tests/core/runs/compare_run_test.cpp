#include "core/runs/compare_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "core/i18n/catalog.h"
#include "support/arena_builder.h"
#include "support/recording_ui.h"
#include "support/temp_tree.h"

namespace kestrova::runs::compare_run {
namespace {

using namespace std::chrono_literals;
using models::node::NodeArena;
using models::size_basis::SizeBasis;
using models::state::TreePtr;

constexpr uint64_t MiB = uint64_t{1} << 20;

NodeArena tree_with(uint64_t big) {
    testing::ArenaBuilder b("/data");
    b.add(0, "big", big);
    b.add(0, "keep", 2 * MiB);
    return std::move(b.arena);
}

class CompareRunTest : public ::testing::Test {
  protected:
    CompareRunTest() {
        i18n::set_locale("en");
        state.scan_root = "/data";
        state.arena = std::make_shared<const NodeArena>(tree_with(5 * MiB));
        state.scanned_at = std::chrono::system_clock::time_point(std::chrono::seconds(2000));
    }
    // Runs the scheduled polls until the run is done.
    void drive() {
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
    ASSERT_TRUE(history::record(tree_with(1 * MiB), "/data", 1000, SizeBasis::Apparent, {}, dir.path()));
    ASSERT_TRUE(history::record(tree_with(1 * MiB), "/data", 1500, SizeBasis::OnDisk, {}, dir.path()));
    ASSERT_TRUE(history::record(tree_with(5 * MiB), "/data", 2000, SizeBasis::Apparent, {}, dir.path()));
    ASSERT_TRUE(history::record(tree_with(1 * MiB), "/other", 1000, SizeBasis::Apparent, {}, dir.path()));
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
    EXPECT_FALSE(active(state));
    ASSERT_NE(follow_tree(state, ui), nullptr);
    EXPECT_EQ(follow_tree(state, ui), nullptr) << "one run at a time";
    drive();
    ASSERT_TRUE(active(state));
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

TEST_F(CompareRunTest, AResultForATreeNoLongerShownIsDroppedAndAFailureSaysWhy) {
    const auto file = history::record(tree_with(1 * MiB), "/data", 1000, SizeBasis::Apparent, {}, dir.path());
    ASSERT_TRUE(file);
    ASSERT_NE(start(state, ui, {file.value(), true, "then"}), nullptr);
    state.arena = std::make_shared<const NodeArena>(tree_with(7 * MiB));
    drive();
    EXPECT_FALSE(state.comparison) << "a new comparison is dropped, not followed";
    EXPECT_FALSE(state.comparison_message);

    std::filesystem::resize_file(file.value(), std::filesystem::file_size(file.value()) - 4);
    ASSERT_NE(start(state, ui, {file.value(), true, "then"}), nullptr);
    drive();
    EXPECT_FALSE(state.comparison);
    ASSERT_TRUE(state.comparison_message);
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
