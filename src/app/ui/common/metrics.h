// The window's sizes, paddings and gaps in logical pixels, in one place so that the pieces of
// the page stay in proportion with each other. Text sizes are factors of the inherited font
// (fonts.h); colours come from the palette (palette.h).
//
// The common pieces (this folder) are what every other part of the window shares, and know
// none of them: these sizes, the palette (palette.h), the fonts (fonts.h), the focus ring and
// Tab walk (focus.h), the path drag (drag_path.h) and the path tooltip (path_tooltip.h).
#pragma once

#include <QtGlobal>  // qreal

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
inline constexpr int kRemoveSide = 18;    // the "×" of a queued row
inline constexpr int kMaxZoneHeight = 260;
inline constexpr int kMenuWidth = 180;
inline constexpr int kMenuPad = 6;        // around the items of the "⋯" menu
inline constexpr int kMenuGap = 4;        // menu above its button, and from the window's edges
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
inline constexpr int kRowGap = 10;      // path to size in a listed row
inline constexpr int kListGap = 4;      // extra space between the summary and the list
}  // namespace confirm

// --- Right column: the selection panel and the reclaim panels -------------------------------
namespace panels {
inline constexpr int kColumnPad = 10;      // around the stack of panels
inline constexpr int kPanelGap = 10;       // between two panels
inline constexpr int kPadX = 12;           // inside a panel
inline constexpr int kPadY = 10;
inline constexpr int kRadius = 8;          // corners of a panel
inline constexpr int kLineGap = 4;         // between the lines of a block
inline constexpr int kBlockGap = 10;       // between the blocks of a panel
inline constexpr int kItemGap = 6;         // between items of one line (chip, label, size)
inline constexpr int kStatGapX = 12;       // between the two columns of statistics
inline constexpr int kStatGapY = 8;
inline constexpr int kBarHeight = 6;       // the share bar
inline constexpr int kRowGap = 4;          // between listed rows
inline constexpr int kRowPadX = 8;         // inside a listed row
inline constexpr int kRowPadY = 6;
inline constexpr int kRowRadius = 6;
inline constexpr int kChipPadX = 6;        // the ecosystem chip of a reclaimable row
inline constexpr int kChipPadY = 1;
inline constexpr int kChipRadius = 4;
inline constexpr int kButtonPadX = 7;      // "Reveal", "Queue", "Dismiss"
inline constexpr int kButtonPadY = 1;
inline constexpr int kButtonRadius = 5;
inline constexpr int kNoticeWidth = 320;   // text width of a notice tooltip
}  // namespace panels

// --- Folder outline of the sidebar and its context menu --------------------------------------
namespace folders {
inline constexpr int kPadY = 3;            // above and below a line
inline constexpr int kPadRight = 10;
inline constexpr int kEntryPadLeft = 4;    // an entry's line, before its fold arrow
inline constexpr int kFoldPadLeft = 8;     // the line of the folded small entries
inline constexpr int kIndent = 14;         // per outline level
inline constexpr int kGap = 6;             // between the items of a line
inline constexpr int kArrowW = 14;         // the fold arrow's box
inline constexpr int kArrowH = 16;
inline constexpr int kMarker = 6;          // diameter of the dot of an added entry
inline constexpr int kBackPadX = 10;       // "← Back"
inline constexpr int kBackPadY = 4;
inline constexpr int kBackRadius = 6;      // its highlight under the pointer
inline constexpr int kMenuWidth = 200;
inline constexpr int kMenuPad = 6;         // around the menu's items
inline constexpr int kMenuRadius = 8;
inline constexpr int kMenuShadowBlur = 28;
inline constexpr int kMenuShadowDrop = 8;  // the shadow's downward offset
inline constexpr int kItemPadX = 10;       // a menu item, and the title above the items
inline constexpr int kItemPadY = 6;
inline constexpr int kItemRadius = 4;
}  // namespace folders

// --- Tooltip of a full path ------------------------------------------------------------------
namespace tooltip {
inline constexpr int kPadX = 10;
inline constexpr int kPadY = 6;
inline constexpr int kMaxWidth = 560;     // a longer path wraps
inline constexpr int kRadius = 6;
inline constexpr int kOffsetX = 12;       // beside the pointer, on either side
inline constexpr int kOffsetY = 16;       // below the pointer, clear of the cursor's shape
inline constexpr int kFlipOffsetY = 8;    // above the pointer, when there is no room below
}  // namespace tooltip

// --- The pill that follows the pointer while a path is dragged -------------------------------
namespace drag {
inline constexpr int kPadX = 10;
inline constexpr int kPadY = 6;
inline constexpr int kGap = 6;            // dot to name
inline constexpr int kDot = 8;
inline constexpr int kRadius = 6;
inline constexpr int kPointerOffset = 12;  // below and right of the pointer, clear of the target
}  // namespace drag

// --- Volume list of the sidebar --------------------------------------------------------------
// A card is laid out in fractional pixels: its numbers are qreal.
namespace volumes {
inline constexpr int kCardGap = 6;           // between two cards
inline constexpr qreal kPadX = 12;           // inside a card
inline constexpr qreal kPadY = 10;
inline constexpr qreal kIcon = 22;           // side of the drive icon
inline constexpr qreal kIconGap = 10;        // icon to the texts
inline constexpr qreal kLineGap = 2;         // between the text lines
inline constexpr qreal kBarGap = 8;          // texts to the usage bar
inline constexpr qreal kBarHeight = 4;
inline constexpr qreal kUsageGap = 5;        // bar to the used and free line
inline constexpr qreal kRadius = 8;
inline constexpr qreal kBadgePadX = 6;       // the protocol or provider badge
inline constexpr qreal kBadgePadY = 1;
inline constexpr qreal kBadgeGap = 6;        // name to badge, and used text to free text
inline constexpr int kPreferredWidth = 260;  // of a card
inline constexpr int kMinimumWidth = 160;
inline constexpr qreal kCloseIcon = 14;     // an account card's close icon
inline constexpr qreal kCloseSlop = 4;      // pointer tolerance around it
}  // namespace volumes

// --- Chart area: the drag grip, the hovered item's lines, the scan progress ------------------
namespace chart {
inline constexpr int kHandleSide = 22;           // the grip shown at the pointer
inline constexpr int kHandleOffset = 8;          // below and right of the pointer, so that the
                                                 // grip is reached without leaving the segment
inline constexpr int kHandleRadius = 5;
inline constexpr int kHoverTop = 14;             // chart's outer edge to the hovered item's name
inline constexpr int kHoverPadX = 12;            // the hovered item's lines to the sides
inline constexpr int kHoverLineGap = 2;          // name to size and share
inline constexpr qreal kSpinner = 64;            // side of the progress spinner
inline constexpr qreal kProgressBarHeight = 10;
inline constexpr int kSpinnerGap = 16;           // spinner to the scanned amount
inline constexpr int kHeaderGap = 6;             // scanned amount to the title
inline constexpr int kTitleGap = 4;              // title to the current item
inline constexpr int kItemGap = 16;              // current item to the bar
inline constexpr int kColumnMax = 360;           // width of the current item and the bar
inline constexpr int kColumnInset = 64;          // room left beside them, both sides together
inline constexpr int kColumnMin = 40;
inline constexpr int kProgressTopMin = 8;        // the progress never starts higher than this
inline constexpr int kDetailGap = 4;             // scanned amount to the entries and time left
inline constexpr int kButtonsGap = 20;           // bar to the Cancel buttons
inline constexpr int kButtonSpacing = 8;         // between the Cancel buttons
inline constexpr qreal kLabelScale = 0.75;       // segment names, of the base text size
inline constexpr qreal kLabelPad = 4;            // a name to its segment's edges
inline constexpr int kLabelMinChars = 3;         // a name cut shorter than this is not shown
inline constexpr int kLabelRings = 2;            // names are drawn on the inner rings only
inline constexpr qreal kCentreScale = 1.125;     // the total in the centre, of the base size
inline constexpr qreal kCentreMinScale = 0.5;    // it shrinks to this before it is elided
inline constexpr qreal kCentreInset = 0.9;       // share of the hole's chord the total may use
inline constexpr int kLegendPad = 12;            // the kind legend to the chart area's corner
inline constexpr int kLegendSwatch = 10;
inline constexpr int kLegendGap = 6;             // swatch to label, and between lines
}  // namespace chart

// --- Image preview window --------------------------------------------------------------------
namespace preview {
inline constexpr int kWindowWidth = 820;  // the content area, without the desktop's frame
inline constexpr int kWindowHeight = 620;
inline constexpr int kHeaderPadX = 14;    // the bar with the file name
inline constexpr int kHeaderPadY = 10;
}  // namespace preview

// --- Modal boxes, their backdrop and the small menus over the page ---------------------------
namespace modals {
inline constexpr int kBackdropSide = 5000;  // larger than any window, so that it covers it all
inline constexpr int kBoxWidth = 380;       // the about and add-target boxes
inline constexpr int kBoxPad = 20;          // inside a box
inline constexpr int kBoxGap = 10;          // between the lines of a box
inline constexpr int kFootGap = 8;          // extra space above a box's buttons
inline constexpr int kCornerButton = 28;    // side of the "×" in a box's corner
inline constexpr int kMenuItemPadX = 10;
inline constexpr int kMenuItemPadY = 6;
inline constexpr int kMenuItemRadius = 6;   // its highlight under the pointer
inline constexpr int kAboutIcon = 56;
inline constexpr int kAboutHeadGap = 14;    // between the icon, the name and the "×"
inline constexpr int kAboutNameGap = 2;     // name to version
inline constexpr int kAboutTaglineGap = 4;  // extra space above and below the tagline
inline constexpr int kFeatureMark = 8;      // diameter of a feature's dot
inline constexpr int kFeatureMarkTop = 6;   // lowers the dot to the middle of the label
inline constexpr int kFeatureGap = 12;      // dot to texts
inline constexpr int kFeatureLineGap = 1;   // label to description
inline constexpr int kAddTargetGap = 6;     // extra space above the folder button and the foot
inline constexpr int kProviderGap = 6;      // between the sign-in buttons of the providers
}  // namespace modals

// --- Keyboard focus ring of the window's controls --------------------------------------------
namespace focus {
inline constexpr int kRingWidth = 2;   // its pen, drawn inside the control's edge
inline constexpr int kRingRadius = 6;  // its corners on painted controls
inline constexpr int kRowRadius = 4;   // the outline's cursor line
inline constexpr int kCardInset = 3;   // inside a card's border, which may be blue already
}  // namespace focus

// --- Main window -----------------------------------------------------------------------------
namespace window {
inline constexpr int kInitialWidth = 1240;  // when it opens
inline constexpr int kInitialHeight = 760;
// The smallest window that still holds the sidebar, a readable chart and the right column.
inline constexpr int kMinimumWidth = 800;
inline constexpr int kMinimumHeight = 600;
}  // namespace window

// --- Main page: top bar, sidebar, chart column and right column ------------------------------
namespace page {
inline constexpr int kTopBarHeight = 46;
inline constexpr int kBarPadX = 16;              // the top bar's sides
inline constexpr int kBarGap = 8;                // between the items of the top bar
inline constexpr int kLogoSide = 18;
inline constexpr int kTitleGap = 16;             // extra space between the title and the toolbar
inline constexpr int kTitleMinWidth = 40;        // the title is shortened down to this
inline constexpr int kSidebarWidth = 264;
inline constexpr int kSidebarPadX = 14;
inline constexpr int kSidebarPadTop = 14;
inline constexpr int kSidebarPadBottom = 10;
inline constexpr int kSidebarGap = 8;            // between the sections of the sidebar
inline constexpr int kAddButtonSide = 22;        // the "+" beside the volumes header
inline constexpr int kBannerPadX = 10;           // the banner about missing folder access
inline constexpr int kBannerPadY = 8;
inline constexpr int kBannerGap = 4;
inline constexpr int kTrailLineGap = 4;          // added to the text height of a trail line
inline constexpr int kTrailMinWidth = 40;        // a trail label keeps this much however narrow
inline constexpr int kFolderSectionTop = 6;      // above the folders header
inline constexpr int kFolderSectionGap = 6;      // folders header to the outline
inline constexpr int kHintPadTop = 6;            // the hint line under the chart
inline constexpr int kHintPadBottom = 10;
inline constexpr int kQueuePadX = 16;            // around the reclaim queue under the chart
inline constexpr int kQueuePadBottom = 12;
inline constexpr float kRightPanelMin = 220.0f;  // right column's width range, edge dragged
inline constexpr float kRightPanelMax = 680.0f;
inline constexpr int kResizeEdgeWidth = 5;       // the right column's draggable edge
}  // namespace page

// --- Settings page ---------------------------------------------------------------------------
namespace settings {
inline constexpr int kPadX = 28;             // the page's sides, and around its header
inline constexpr int kPadY = 20;
inline constexpr int kHeaderGap = 12;        // back control to the title
inline constexpr int kColumnMaxWidth = 760;  // the sections stay this narrow on wide windows
inline constexpr int kSectionGap = 26;       // from one section to the next section's title
inline constexpr int kSectionTitleGap = 8;   // section title to its card
inline constexpr int kCardPadX = 16;         // inside a section's card
inline constexpr int kCardPadY = 14;
inline constexpr int kCardRadius = 10;
inline constexpr int kRowGap = 16;           // between the rows of a card
inline constexpr int kTextGap = 3;           // a row's title to its description
inline constexpr int kControlGap = 12;       // a row's texts to its controls
inline constexpr int kChoiceGap = 6;         // between choices, chips and small buttons
inline constexpr int kChoicePadX = 10;       // inside a choice or chip
inline constexpr int kChoicePadY = 4;
inline constexpr int kChoiceRadius = 6;
inline constexpr int kRingValueWidth = 28;   // the ring depth between "−" and "+"
inline constexpr int kSwitchWidth = 38;
inline constexpr int kSwitchHeight = 22;
inline constexpr int kKnobInset = 3;         // the switch's knob inside its track
inline constexpr int kSymbolGap = 6;         // the light switch's "☾" and "☀" to the switch
inline constexpr int kDetailsPad = 14;       // inside a cache details panel
inline constexpr int kDetailsGap = 10;       // between the blocks of the panel
inline constexpr int kPatternGapX = 18;      // folder name to its label
inline constexpr int kPatternGapY = 2;       // between pattern lines
inline constexpr int kFolderRowPadX = 8;     // an ignored folder's row
inline constexpr int kFolderRowPadY = 3;
inline constexpr int kFolderRowGap = 2;      // between those rows
inline constexpr int kRemoveSide = 20;       // the "×" of an ignored folder
inline constexpr int kNoticePad = 10;        // the reclaim notice under the cache hint
}  // namespace settings

// --- First-start page (the chart area while nothing is scanned) ------------------------------
namespace first_start {
inline constexpr int kPad = 24;               // around the page's column
inline constexpr int kColumnMaxWidth = 560;   // the column stays this narrow on wide windows
inline constexpr int kLogoSide = 56;
inline constexpr int kLogoGap = 16;           // logo to the title
inline constexpr qreal kTitleScale = 1.5;     // of the base text size
inline constexpr int kTitleGap = 8;           // title to the line under it
inline constexpr qreal kPromptScale = 0.875;
inline constexpr int kButtonsGap = 20;        // the line to the buttons
inline constexpr int kButtonGap = 10;         // between the two buttons
inline constexpr int kButtonPadX = 16;        // inside a button
inline constexpr int kButtonPadY = 7;
inline constexpr int kButtonRadius = 8;
inline constexpr int kVolumesGap = 28;        // the buttons to the volumes header
inline constexpr int kHeaderGap = 8;          // volumes header to the cards
inline constexpr int kCardGap = 8;            // between cards, both ways
inline constexpr int kCardWidth = 260;        // of a card; fewer columns when narrower
}  // namespace first_start

}  // namespace kestrova::app::ui::metrics
