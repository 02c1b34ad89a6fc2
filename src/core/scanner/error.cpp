/*
 * Turns a failed walk into one line of text; only I/O errors show message.
 */
#include "core/scanner/error.h"

namespace kestrova::scanner::error {

std::string ScanError::text() const {
    if (kind == Kind::NotADirectory) return "Not a directory: " + path;
    return "I/O error at " + path + ": " + message;
}

}  // namespace kestrova::scanner::error
