// The updater bridge: two C-callable entry points, as a self-updating build would export them.
//
// On Linux releases come from the package manager; a build may name an update feed
// (KESTROVA_UPDATE_FEED_URL). Start: without a feed nothing happens, otherwise one background
// check. Check now: fetches the feed and tells the result in a dialog; without a feed it says
// that updates come from the package manager.
#pragma once

extern "C" {
void kestrova_updater_start(void);
void kestrova_updater_check_now(void);
}
