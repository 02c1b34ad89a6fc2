// The update feed: a small JSON document naming the newest release, and the version order used
// to decide whether it is newer than the running build. Pure functions, callable from any thread.
//
// Feed: {"version": "1.2.3", "url": "https://…/release-page", "notes": "optional text"}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/result.h"

namespace kestrova::utils::update_feed {

struct Feed {
    std::string version;  // dot-separated numbers, as the feed wrote it
    std::string url;      // http(s) page of the release
    std::string notes;    // empty when the feed has none
};

// The numeric components of "1.2.3". Every component is one or more ASCII digits whose value
// fits in 64 bits; empty components, signs, spaces, letters or suffixes such as "-beta" fail
// with a text that quotes the version.
Result<std::vector<uint64_t>, std::string> parse_version(std::string_view text);

// Orders two parsed versions component by component; a missing component counts as 0, so
// "1.2" and "1.2.0" are equal. Negative, zero or positive like a <=> b.
int compare_versions(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b);

// Reads a feed body. Fails (with a text for the user) when the body is not a JSON object, when
// "version" is missing, not a string or not a version, when "url" is missing or not an http(s)
// address without spaces or control characters, or when "notes" is present but not a string.
Result<Feed, std::string> parse_feed(std::string_view body);

// An http:// or https:// address (scheme in any case) with something after the "//" and no
// spaces or control characters: safe to hand to the desktop's opener as one argument.
bool is_web_address(std::string_view url);

enum class Verdict { Newer, UpToDate, Failed };

struct Assessment {
    Verdict verdict = Verdict::Failed;
    Feed feed;          // Newer and UpToDate
    std::string error;  // Failed
};

// What a fetched feed body means for a build running `running_version`: Newer only when the
// feed's version is strictly greater; an older feed counts as up to date.
Assessment assess(std::string_view running_version, std::string_view body);

}  // namespace kestrova::utils::update_feed
