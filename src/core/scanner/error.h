// The failure of a whole walk. Only the root can fail one: everything below it that cannot be
// read is counted and skipped. A walk cancelled without keeping its part fails as Cancelled.
#pragma once

#include <string>

namespace kestrova::scanner::error {

struct ScanError {
    enum class Kind { Io, NotADirectory, Cancelled };
    Kind kind;
    std::string path;     // display form
    std::string message;  // Io only

    static ScanError io(std::string path, std::string message) {
        return {Kind::Io, std::move(path), std::move(message)};
    }
    static ScanError not_a_directory(std::string path) {
        return {Kind::NotADirectory, std::move(path), {}};
    }
    static ScanError cancelled(std::string path) { return {Kind::Cancelled, std::move(path), {}}; }

    // "I/O error at <path>: <message>", "Not a directory: <path>" or "Scan cancelled: <path>".
    std::string text() const;

    friend bool operator==(const ScanError&, const ScanError&) = default;
};

}  // namespace kestrova::scanner::error
