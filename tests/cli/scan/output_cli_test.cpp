// What every command does when its standard output cannot be written: it says so and fails,
// rather than exiting 0 with nothing written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace {

using kestrova::testing::ProgramResult;
using kestrova::testing::run_program;
using kestrova::testing::TempDir;

// kestrova-cli with args, its standard output on /dev/full.
ProgramResult to_full_disk(const std::vector<std::string>& args) {
    std::string script = "exec timeout 60 '" KESTROVA_CLI_PATH "'";
    for (const std::string& a : args) script += " '" + a + "'";
    script += " > /dev/full";
    return run_program({"sh", "-c", script});
}

TEST(OutputCli, EveryCommandFailsWhenItsOutputCannotBeWritten) {
    TempDir dir;
    dir.mkdir("tree");
    dir.file("tree/a", 5000);
    dir.file("tree/b", 5000);  // a duplicate of a: both are zeros
    dir.mkdir("tree/web");
    dir.file("tree/web/package.json", 10);
    dir.mkdir("tree/web/node_modules");
    dir.file("tree/web/node_modules/i.js", 3000);
    dir.file("victim", 10);
    const std::string tree = dir / "tree";
    const std::string saved = dir / "saved.bin";
    ASSERT_EQ(run_program({KESTROVA_CLI_PATH, "scan", tree, "--save", saved}).status, 0);

    const std::string full = "could not write the output: No space left on device (os error 28)\n";
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"scan", tree}, full},
        {{"scan", tree, "--json"}, full},
        {{"scan", "--import", saved}, full},
        {{"scan", "--import", saved, "--json"}, full},
        {{"scan", tree, "--export-ncdu", "-"},
         "could not write the export to standard output: No space left on device (os error 28)\n"},
        {{"dupes", tree}, full},
        {{"dupes", tree, "--json"}, full},
        {{"caches", tree}, full},
        {{"caches", tree, "--json"}, full},
        {{"volumes"}, full},
        {{"volumes", "--json"}, full},
        {{"--help"}, full},
        // The files go (what was asked); that nobody could read the report is still a failure.
        {{"delete", "--yes", dir / "victim"}, full},
        // Stops instead of watching for ever with nobody to tell.
        {{"watch", tree}, full},
    };
    for (const auto& c : cases) {
        const ProgramResult r = to_full_disk(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args.back() << ": " << r.err;
        EXPECT_EQ(r.err, "kestrova-cli: " + c.says) << c.args[0] << " " << c.args.back();
    }
}

}  // namespace
