// The window's sizes, paddings and gaps in logical pixels, in one place so that the pieces of
// the page stay in proportion with each other. Text sizes are factors of the inherited font
// (fonts.h); colours come from the palette (palette.h).
#pragma once

namespace kestrova::app::ui::metrics {

// --- Reclaim queue zone and the notices of a batch deletion (under and over the chart) -----
namespace queue {
inline constexpr int kMaxRows = 10;       // queued items listed before "+ n more"
inline constexpr int kPadX = 12;          // inner padding of the zone
inline constexpr int kPadY = 8;
inline constexpr int kRowGap = 2;         // between queued rows
inline constexpr int kRowPadX = 6;        // inside a queued row
inline constexpr int kRowPadY = 2;
inline constexpr int kIndicator = 8;      // diameter of the round status indicator
inline constexpr int kMaxZoneHeight = 260;
inline constexpr int kMenuWidth = 180;
inline constexpr int kNoticeMargin = 12;  // notices from the chart's top left corner
inline constexpr int kNoticeGap = 6;
inline constexpr int kNoticePadX = 10;
inline constexpr int kNoticePadY = 6;
inline constexpr int kNoticeRadius = 6;
inline constexpr int kFailedNoticeMaxWidth = 320;
}  // namespace queue

// --- Deletion confirmation -------------------------------------------------------------------
namespace confirm {
inline constexpr int kBoxWidth = 520;
inline constexpr int kListedItems = 8;  // queued paths listed before "+ n more…"
inline constexpr int kPathChars = 60;   // a listed path is shortened from the start to this
}  // namespace confirm

}  // namespace kestrova::app::ui::metrics
