/*
 * Turns settings text into an AppSettings record and back, and applies each user change to a
 * record the caller owns. Loading runs from read_whole_file through parse_settings, where
 * parse_strict deals with the JSON as text and settings_from with keys and types; a refusal at any
 * step ends in the defaults. Saving runs from serialize_settings into platform::replace_file. The
 * mutators first change the record and then pass it to save_settings, because the save writes the
 * whole record as it stands at that moment. No state is kept between calls.
 */
#include "core/models/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/utils/paths.h"
#include "core/utils/utf8.h"
#include "platform/replace.h"

namespace kestrova::models::settings {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// settings_from checks these before it fetches them with at(), which throws on a missing key.
constexpr const char* REQUIRED_KEYS[] = {"disabled_ecosystems", "light_mode", "color_mode_by_size",
                                         "ring_depth"};

// --- Reading ---------------------------------------------------------------------------------

bool read_bool(const json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

// Only a plain non-negative integer: nlohmann keeps "-0", negatives and anything with a
// fraction or exponent (or too large for 64 bits) in other number kinds, all refused.
bool read_u64(const json& v, uint64_t& out) {
    // 5 is accepted, while 5.0 is a floating-point number to nlohmann and is refused. On refusal
    // out keeps its old value.
    if (!v.is_number_unsigned()) return false;
    out = v.get<uint64_t>();
    return true;
}

// Serves both the vectors and the ecosystem set, since each has insert(position, value). A vector
// keeps order and repeats; for the set the position is only a hint and ["JS", "JS"] becomes one
// entry. The items are gathered in a local and moved over at the end, so a bad element leaves out
// untouched and a good list replaces the defaults instead of adding to them.
template <typename Out>
bool read_strings(const json& v, Out& out) {
    if (!v.is_array()) return false;
    Out items;
    for (const json& item : v) {
        if (!item.is_string()) return false;
        items.insert(items.end(), item.get<std::string>());
    }
    out = std::move(items);
    return true;
}

// text with every number too large for a double (1e400) replaced by an empty object:
// nlohmann refuses such a number outright, which would reject the whole file for a value
// that only an unknown key can hold. No known key takes an object, so one standing where a
// known value belongs still rejects the file.
std::string tame_numbers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    // The loop header does not advance i; every branch has to move it on itself.
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (in_string) {
            out += c;
            // An escape is copied as a pair, so the quote in \" does not end the string and digits
            // after it are still seen as string text.
            if (c == '\\' && i + 1 < text.size()) {
                out += text[++i];
            } else if (c == '"') {
                in_string = false;
            }
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            // The token takes in every character a number may hold, without checking their order:
            // strtod reads the 1 of "1-2", the token is copied unchanged and the parser refuses it
            // later. strchr also matches the terminating NUL of its list, so this scan relies on
            // parse_strict having turned away text that holds a NUL.
            size_t end = i + 1;
            while (end < text.size() && std::strchr("0123456789.eE+-", text[end]) != nullptr) ++end;
            const std::string token(text.substr(i, end - i));
            const double value = std::strtod(token.c_str(), nullptr);
            // 1e400 overflows to infinity and becomes {}; 1e-400 underflows to a finite value and
            // stays as written.
            out += std::isfinite(value) ? token : std::string("{}");
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// The document when text is one JSON value whose top-level object names no key twice.
// nlohmann keeps the last of two equal keys, so they are caught while parsing. Keys deeper
// down belong to the values of unknown keys (the known ones hold no objects) and are skipped
// with them, whatever they hold.
std::optional<json> parse_strict(std::string_view text) {
    // nlohmann's lexer takes a NUL byte for the end of the input and would ignore whatever
    // follows it; JSON allows a NUL nowhere, not even inside a string.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::unordered_set<std::string> top_keys;
    bool duplicate = false;
    const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 &&
            !top_keys.insert(parsed.get<std::string>()).second) {
            duplicate = true;
        }
        return true;
    };
    const std::string tamed = tame_numbers(text);
    // With exceptions off, a syntax error, including text after the closing brace, comes back as a
    // discarded value.
    json doc = json::parse(tamed.begin(), tamed.end(), watch, /*allow_exceptions=*/false,
                           /*ignore_comments=*/false);
    if (doc.is_discarded() || duplicate) return std::nullopt;
    return doc;
}

// Fills a local record and gives it up at the first bad value, so a caller gets a complete record
// or none. Keys not named here are never looked at.
std::optional<AppSettings> settings_from(const json& doc) {
    if (!doc.is_object()) return std::nullopt;
    for (const char* key : REQUIRED_KEYS) {
        if (!doc.contains(key)) return std::nullopt;
    }
    AppSettings s;
    uint64_t depth = 0;
    if (!read_strings(doc.at("disabled_ecosystems"), s.disabled_ecosystems) ||
        !read_bool(doc.at("light_mode"), s.light_mode) ||
        !read_bool(doc.at("color_mode_by_size"), s.color_mode_by_size) ||
        !read_u64(doc.at("ring_depth"), depth)) {
        return std::nullopt;
    }
    // A hand-edited depth such as 0 or 100000 would give an empty or absurd chart that the
    // depth controls could hardly bring back; the chart works within 3..9 only.
    s.ring_depth = static_cast<size_t>(std::clamp<uint64_t>(depth, RING_DEPTH_MIN, RING_DEPTH_MAX));

    // The pattern for optional keys: an absent key leaves the member's default, a present one must
    // have the right type or the whole text is refused. A present [] therefore means an empty
    // list, not the default one.
    if (auto it = doc.find("dedup_ignored_folders"); it != doc.end()) {
        if (!read_strings(*it, s.dedup_ignored_folders)) return std::nullopt;
    }
    if (auto it = doc.find("dedup_ignored_exts"); it != doc.end()) {
        if (!read_strings(*it, s.dedup_ignored_exts)) return std::nullopt;
    }
    if (auto it = doc.find("dedup_min_file_size"); it != doc.end()) {
        if (!read_u64(*it, s.dedup_min_file_size)) return std::nullopt;
    }
    if (auto it = doc.find("dedup_skip_hidden"); it != doc.end()) {
        if (!read_bool(*it, s.dedup_skip_hidden)) return std::nullopt;
    }
    // null counts as absent here, matching what serialize_settings writes when no language is
    // chosen.
    if (auto it = doc.find("language"); it != doc.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        s.language = it->get<std::string>();
    }
    if (auto it = doc.find("size_on_disk"); it != doc.end()) {
        if (!read_bool(*it, s.size_on_disk)) return std::nullopt;
    }
    if (auto it = doc.find("history"); it != doc.end()) {
        if (!read_bool(*it, s.history)) return std::nullopt;
    }
    if (auto it = doc.find("color_mode_by_age"); it != doc.end()) {
        if (!read_bool(*it, s.color_mode_by_age)) return std::nullopt;
    }
    if (auto it = doc.find("window_size"); it != doc.end()) {
        // Read at 64 bits so that the range check comes before the narrowing: 4294967297 cast
        // first would pass as 1. A wrong shape such as [800] refuses the file, while [0, 600] only
        // leaves window_size unset.
        uint64_t w = 0, h = 0;
        if (!it->is_array() || it->size() != 2 || !read_u64((*it)[0], w) || !read_u64((*it)[1], h)) {
            return std::nullopt;
        }
        // A size of nothing, or beyond any screen, is no size to open at: the default then.
        if (w > 0 && h > 0 && w <= 100000 && h <= 100000) {
            s.window_size = std::pair{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
        }
    }
    if (auto it = doc.find("remote_targets"); it != doc.end()) {
        if (!it->is_array()) return std::nullopt;
        for (const json& card : *it) {
            RemoteCard c;
            if (!card.is_object()) return std::nullopt;
            const auto target = card.find("target");
            const auto size = card.find("size");
            const auto at = card.find("scanned_at");
            // Each iterator is compared with end() before it is dereferenced, so the order of
            // these tests matters.
            if (target == card.end() || !target->is_string() || size == card.end() || !read_u64(*size, c.size) ||
                at == card.end() || !read_u64(*at, c.scanned_at)) {
                return std::nullopt;
            }
            c.target = target->get<std::string>();
            // Cards past the limit are still checked, so a malformed eleventh card refuses the
            // file too. The ones kept are the first in the list, which are the latest because
            // remember_remote_target inserts at the front.
            if (s.remote_targets.size() < MAX_REMOTE_CARDS) s.remote_targets.push_back(std::move(c));
        }
    }
    return s;
}

// Gives none for a read that breaks off partway, so a partial text is never parsed.
std::optional<std::string> read_whole_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;  // also refuses a FIFO
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char buf[8192];
    // The last, short read sets the fail bit but still delivers its bytes, so gcount decides and
    // not the stream state: a 10000-byte file arrives as 8192 and 1808 bytes, then a count of 0
    // ends the loop.
    while (in.read(buf, sizeof buf), in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
    }
    // Reaching the end sets only the eof and fail bits; the bad bit marks a real read error.
    if (in.bad()) return std::nullopt;
    return text;
}

// --- Writing ---------------------------------------------------------------------------------

nlohmann::ordered_json string_array(const auto& items) {
    // Made an array explicitly, since a default-constructed value would be written as null for an
    // empty list.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const std::string& item : items) out.push_back(utils::to_utf8_lossy(item));
    return out;
}

// The set holds what is disabled, so switching a group on erases its tags and switching it off
// inserts them. With {"JS", "RS"} disabled, switching "JS" on leaves {"RS"}. Tags already in the
// wanted state are passed over.
template <typename Str>
void change_group(AppSettings& s, std::span<const Str> tags, bool on) {
    for (const Str& tag : tags) {
        const std::string_view t(tag);
        if (on) {
            if (auto it = s.disabled_ecosystems.find(t); it != s.disabled_ecosystems.end()) {
                s.disabled_ecosystems.erase(it);
            }
        } else {
            s.disabled_ecosystems.emplace(t);
        }
    }
}

// With only "JS" disabled, a group of "JS" and "RS" still shows on; it goes off once both are
// disabled.
template <typename Str>
bool group_on(const AppSettings& s, std::span<const Str> tags) {
    return std::any_of(tags.begin(), tags.end(), [&](const Str& tag) {
        return !s.disabled_ecosystems.contains(std::string_view(tag));
    });
}

}  // namespace

std::vector<std::string> default_dedup_exts() { return {"so"}; }

// Used by the member initialiser of AppSettings and by reset_dedup_defaults, so a new record and a
// reset one agree.
std::vector<std::string> default_dedup_folders() {
    return {".Trash", ".Trash-*", "lost+found", "/proc", "/sys"};
}

std::string settings_path(std::string_view dir) {
    return utils::path_join(dir, SETTINGS_FILE_NAME);
}

// The catch turns anything thrown on the way, such as a failed allocation, into a refusal, so
// callers have one failure to handle.
std::optional<AppSettings> parse_settings(std::string_view text) {
    try {
        if (!utils::is_valid_utf8(text)) return std::nullopt;
        // nlohmann would skip a byte-order mark, but only whitespace may precede the object.
        if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
        const std::optional<json> doc = parse_strict(text);
        if (!doc) return std::nullopt;
        return settings_from(*doc);
    } catch (...) {
        return std::nullopt;
    }
}

std::string serialize_settings(const AppSettings& s) {
    // ordered_json writes keys in the order they are assigned, where plain json would sort them;
    // the assignments below thus fix the layout of the file.
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["disabled_ecosystems"] = string_array(s.disabled_ecosystems);
    doc["light_mode"] = s.light_mode;
    doc["color_mode_by_size"] = s.color_mode_by_size;
    doc["ring_depth"] = static_cast<uint64_t>(s.ring_depth);
    doc["dedup_ignored_folders"] = string_array(s.dedup_ignored_folders);
    doc["dedup_ignored_exts"] = string_array(s.dedup_ignored_exts);
    doc["dedup_min_file_size"] = s.dedup_min_file_size;
    doc["dedup_skip_hidden"] = s.dedup_skip_hidden;
    if (s.language) {
        doc["language"] = utils::to_utf8_lossy(*s.language);
    } else {
        doc["language"] = nullptr;
    }
    doc["size_on_disk"] = s.size_on_disk;
    doc["history"] = s.history;
    if (s.window_size) {
        // Two numbers in braces become a JSON array.
        doc["window_size"] = {s.window_size->first, s.window_size->second};
    }
    if (!s.remote_targets.empty()) {
        nlohmann::ordered_json cards = nlohmann::ordered_json::array();
        for (const RemoteCard& c : s.remote_targets) {
            // Here each inner pair starts with a string, so nlohmann builds an object from the
            // braces instead of an array.
            cards.push_back({{"target", utils::to_utf8_lossy(c.target)}, {"size", c.size}, {"scanned_at", c.scanned_at}});
        }
        doc["remote_targets"] = std::move(cards);
    }
    // Left out when false, which is what settings_from assumes for an absent key.
    if (s.color_mode_by_age) doc["color_mode_by_age"] = true;
    return doc.dump(2, ' ', /*ensure_ascii=*/false);
}

// A refused file keeps its content only until the next save, which replaces it whole.
AppSettings load_settings(std::string_view dir) {
    try {
        const std::optional<std::string> text = read_whole_file(settings_path(dir));
        if (!text) return AppSettings{};
        return parse_settings(*text).value_or(AppSettings{});
    } catch (...) {
        return AppSettings{};
    }
}

AppSettings load_settings() { return load_settings(utils::support_dir()); }

void save_settings(const AppSettings& s, std::string_view dir) {
    try {
        const std::string target = settings_path(dir);
        // A folder that already exists is no error for create_directories. If it cannot be made,
        // the save ends here without trying to write.
        if (const fs::path folder = fs::path(target).parent_path(); !folder.empty()) {
            std::error_code ec;
            fs::create_directories(folder, ec);
            if (ec) return;
        }
        // A link named settings.json stays (it may point into a dotfiles checkout) and the file
        // it points to keeps its mode: the user chose both.
        const platform::ReplaceOptions options{.mode = 0666, .keep_mode = true,
                                               .through_link = true};
        (void)platform::replace_file(target, serialize_settings(s), options);
    } catch (...) {
        // Nothing to report to: the live record keeps the change until the next save.
    }
}

void save_settings(const AppSettings& s) { save_settings(s, utils::support_dir()); }

void toggle_theme(AppSettings& s, std::string_view dir) {
    s.light_mode = !s.light_mode;
    save_settings(s, dir);
}

void set_color_by_size(AppSettings& s, bool by_size, std::string_view dir) {
    s.color_mode_by_size = by_size;
    // Age colouring overrides the size flag, so it has to be cleared for either choice to show.
    s.color_mode_by_age = false;
    save_settings(s, dir);
}

void set_color_by_age(AppSettings& s, std::string_view dir) {
    s.color_mode_by_age = true;
    save_settings(s, dir);
}

bool ring_depth_up(AppSettings& s, std::string_view dir) {
    // At 8 the depth becomes 9 and is saved; at 9 the call returns before the save.
    if (s.ring_depth >= RING_DEPTH_MAX) return false;
    s.ring_depth += 1;
    save_settings(s, dir);
    return true;
}

bool ring_depth_down(AppSettings& s, std::string_view dir) {
    if (s.ring_depth <= RING_DEPTH_MIN) return false;
    s.ring_depth -= 1;
    save_settings(s, dir);
    return true;
}

void choose_language(AppSettings& s, std::string_view code, std::string_view dir) {
    // The code is stored without a check against known locales. No mutator here returns language
    // to none.
    s.language = std::string(code);
    save_settings(s, dir);
}

// Both overloads exist because tags come as views or as owned strings; either way the whole group
// costs one save.
void set_ecosystem_group(AppSettings& s, std::span<const std::string_view> tags, bool on,
                         std::string_view dir) {
    change_group(s, tags, on);
    save_settings(s, dir);
}

void set_ecosystem_group(AppSettings& s, std::span<const std::string> tags, bool on,
                         std::string_view dir) {
    change_group(s, tags, on);
    save_settings(s, dir);
}

bool ecosystem_group_on(const AppSettings& s, std::span<const std::string_view> tags) {
    return group_on(s, tags);
}

bool ecosystem_group_on(const AppSettings& s, std::span<const std::string> tags) {
    return group_on(s, tags);
}

void choose_min_file_size(AppSettings& s, uint64_t bytes, std::string_view dir) {
    s.dedup_min_file_size = bytes;
    save_settings(s, dir);
}

bool add_ignored_folder(AppSettings& s, std::string_view folder, std::string_view dir) {
    // Converted before the comparison, so that it is compared in the form in which it is stored.
    // Otherwise a name with invalid bytes would never match its own entry and could be added
    // again.
    std::string entry = utils::to_utf8_lossy(folder);
    auto& list = s.dedup_ignored_folders;
    if (std::find(list.begin(), list.end(), entry) != list.end()) return false;
    list.push_back(std::move(entry));
    save_settings(s, dir);
    return true;
}

void remove_ignored_folder(AppSettings& s, std::string_view folder, std::string_view dir) {
    // folder is compared unconverted, so it must be the entry's text as stored. The save follows
    // even when nothing matched.
    std::erase(s.dedup_ignored_folders, folder);
    save_settings(s, dir);
}

void toggle_ignored_ext(AppSettings& s, std::string_view ext, std::string_view dir) {
    auto& list = s.dedup_ignored_exts;
    // The match is exact: "SO" and "so" are different entries.
    if (auto it = std::find(list.begin(), list.end(), ext); it != list.end()) {
        list.erase(it);
    } else {
        list.emplace_back(ext);
    }
    save_settings(s, dir);
}

void toggle_skip_hidden(AppSettings& s, std::string_view dir) {
    s.dedup_skip_hidden = !s.dedup_skip_hidden;
    save_settings(s, dir);
}

void set_size_on_disk(AppSettings& s, bool on, std::string_view dir) {
    s.size_on_disk = on;
    save_settings(s, dir);
}

void set_history(AppSettings& s, bool on, std::string_view dir) {
    s.history = on;
    save_settings(s, dir);
}

void reset_dedup_defaults(AppSettings& s, std::string_view dir) {
    s.dedup_ignored_folders = default_dedup_folders();
    s.dedup_ignored_exts = default_dedup_exts();
    s.dedup_min_file_size = DEFAULT_MIN_FILE_SIZE;
    s.dedup_skip_hidden = true;
    save_settings(s, dir);
}

void remember_remote_target(AppSettings& s, RemoteCard card, std::string_view dir) {
    // The old entry goes first, so a target appears once, and card.target is read here before card
    // is moved from below. With ten cards, a new target makes eleven and the last is cut; a known
    // one drops to nine and returns to ten, so no other card is lost.
    std::erase_if(s.remote_targets, [&](const RemoteCard& c) { return c.target == card.target; });
    s.remote_targets.insert(s.remote_targets.begin(), std::move(card));
    if (s.remote_targets.size() > MAX_REMOTE_CARDS) s.remote_targets.resize(MAX_REMOTE_CARDS);
    save_settings(s, dir);
}

void forget_remote_target(AppSettings& s, std::string_view target, std::string_view dir) {
    // erase_if returns how many cards it removed; zero means the file already matches the record
    // in this respect and need not be rewritten.
    if (std::erase_if(s.remote_targets, [&](const RemoteCard& c) { return c.target == target; }) == 0) return;
    save_settings(s, dir);
}

}  // namespace kestrova::models::settings
