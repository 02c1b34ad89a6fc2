/*
 * Checks the asset lookup from both sides: the listed paths must load as SVG data that Qt can
 * parse and that gives a non-null icon, while near misses must load nothing.
 */
#include <gtest/gtest.h>

#include <QSvgRenderer>

#include "app/assets.h"

namespace kestrova::app {
namespace {

TEST(Assets, AnswersExactlyTheTableWithDrawableImages) {
    for (const char* path : {"icons/close.svg", "icons/dropbox.svg", "icons/logo-mark.svg",
                             "icons/drive-local.svg", "icons/drive-cloud.svg",
                             "icons/drive-network.svg", "icons/kestrova-icon.svg",
                             "icons/kestrova-icon-topbar.svg"}) {
        SCOPED_TRACE(path);
        auto svg = assets::load(path);
        ASSERT_TRUE(svg.has_value());
        EXPECT_TRUE(QSvgRenderer(*svg).isValid());
        EXPECT_FALSE(assets::icon(path).isNull());
    }
    // A path must match in full: an extra leading slash, a missing folder prefix or the bare
    // folder name finds nothing.
    for (const char* other : {"icons/missing.svg", "icons", "", "/icons/close.svg", "close.svg"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(assets::load(other).has_value());
    }
    EXPECT_TRUE(assets::list("icons").isEmpty());
    EXPECT_TRUE(assets::list("").isEmpty());
}

}  // namespace
}  // namespace kestrova::app
