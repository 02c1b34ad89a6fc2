// Named worker threads. The name shows in debuggers, in top -H and in crash records.
#pragma once

#include <functional>
#include <string>
#include <system_error>

namespace kestrova::runs::threads {

// Starts body on a new detached thread whose name is set to name (the system keeps at most
// 15 bytes) before body runs. Returns the system's error when no thread could be created, in
// which case body never runs; an empty code otherwise.
std::error_code spawn_named(std::string name, std::function<void()> body);

}  // namespace kestrova::runs::threads
