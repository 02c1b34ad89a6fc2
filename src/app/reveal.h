// Showing a file or folder in the desktop's file manager.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace kestrova::app::reveal {

// The file:// URI of an absolute local path, every byte outside the unreserved set and "/"
// percent-encoded, so that names that are not valid UTF-8 survive the trip.
QString file_uri(std::string_view path);

// Asks the file manager to show path selected (org.freedesktop.FileManager1.ShowItems on the
// session bus); when the bus or the call fails, opens the parent folder with xdg-open instead
// (an argument vector, never a shell). Never waits for either and reports nothing: a file
// manager that cannot be reached simply shows nothing.
void reveal_in_files(const std::string& path);

}  // namespace kestrova::app::reveal
