/*
 * Turns a failed walk's kind, path and message into one line of text, the message for Io only.
 */
#include "core/scanner/error.h"

namespace kestrova::scanner::error {

std::string ScanError::text() const {
    if (kind == Kind::NotADirectory) return "Not a directory: " + path;
    if (kind == Kind::Cancelled) return "Scan cancelled: " + path;
    return "I/O error at " + path + ": " + message;
}

}  // namespace kestrova::scanner::error
