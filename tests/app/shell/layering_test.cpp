#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// The lines of the sources and headers under dir that include header, as "file: line".
std::vector<std::string> includes_under(const fs::path& dir, const std::string& header) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            if (line == "#include \"" + header + "\"") {
                found.push_back(fs::relative(entry.path(), dir).string() + ": " + line);
            }
        }
    }
    return found;
}

// The actions and the start-up wire the views together; a view that includes them closes a
// circle that makes every part depend on every other.
TEST(Layering, ViewsIncludeNeitherTheActionsNorTheStartUp) {
    const fs::path views = fs::path(KESTROVA_SOURCE_DIR) / "app" / "ui";
    ASSERT_TRUE(fs::is_directory(views / "pages"));
    for (const char* header : {"app/actions.h", "app/startup.h"}) {
        SCOPED_TRACE(header);
        EXPECT_EQ(includes_under(views, header), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace kestrova::app
