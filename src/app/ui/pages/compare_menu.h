// The "Compare with…" menu of the top bar: the earlier scans of the shown root in the scan
// history, by date, then "A file…" (a saved scan or an ncdu/gdu export), and "Leave
// comparison" while the comparison mode shows.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/app_context.h"

class QMenu;

namespace kestrova::app::ui {

// Fills menu afresh from the state and the history folder of ctx's settings folder. Each
// history entry is the action "compare-history-<i>" (newest first), "A file…" is
// "compare-file" (it asks choose_file for the file) and "Leave comparison" "compare-leave".
// History files that could not be read are left out, and the comparison's message says so.
void fill_compare_menu(QMenu& menu, AppContext& ctx,
                       const std::function<std::optional<std::string>()>& choose_file);

}  // namespace kestrova::app::ui
