// The updater's dialogs: one non-modal message box telling the result of a check.
#pragma once

#include <QMessageBox>
#include <functional>
#include <string>

#include "app/updater_controller.h"

namespace kestrova::app::updater {

using OpenUrl = std::function<void(const std::string&)>;

// Opens an http(s) address with the desktop's opener (xdg-open, detached). Anything else is
// refused without starting a process; false then, or when the opener could not be started.
bool open_in_browser(const std::string& url);

// Shows `report` in a non-modal message box (objectName "updater-dialog", deleted when closed)
// and returns it; a box shown earlier is closed first. For a newer version the box has an
// "Open Release Page" button that hands the feed's url to `open`. Texts from the feed are shown
// as plain text.
QMessageBox* show_report(const Report& report, OpenUrl open = open_in_browser);

}  // namespace kestrova::app::updater
