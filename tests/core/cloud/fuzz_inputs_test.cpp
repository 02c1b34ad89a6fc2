// Replays the fuzz targets' inputs through the same entry points the fuzz programs call
// (tests/support/fuzz_entries.h): every input that once crashed a parser
// (tests/fixtures/fuzz/<target>/) and the seed corpus (fuzz/corpus/<target>/). An input that
// breaks a parser again aborts this test. Lives with the cloud tests, whose parsers most of
// the targets feed; the settings and saved-scan readers ride along.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fuzz_entries.h"

namespace kestrova::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    if (!fs::is_directory(dir)) return out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzInputs : public ::testing::TestWithParam<const char*> {};

TEST_P(FuzzInputs, SeedsAndPastCrashesGoThroughTheParsers) {
    const std::string target = GetParam();
    const fs::path fixtures(KESTROVA_FIXTURES_DIR);
    const std::vector<fs::path> seeds = files_in(fixtures / ".." / ".." / "fuzz" / "corpus" / target);
    // A wrong path would otherwise make this test pass on nothing.
    ASSERT_FALSE(seeds.empty()) << "no seed corpus for " << target;
    for (const fs::path& file : files_in(fixtures / "fuzz" / target)) {
        SCOPED_TRACE(file.string());
        (void)run(target, contents(file));
    }
    // The seeds are real-looking inputs: some of them must get through the parser whole, or
    // the fuzzing starts from nothing but rejections.
    size_t accepted = 0;
    for (const fs::path& file : seeds) {
        SCOPED_TRACE(file.string());
        if (run(target, contents(file))) ++accepted;
    }
    EXPECT_GT(accepted, 0u) << "no seed of " << target << " is accepted";
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(TARGETS),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace kestrova::fuzz
