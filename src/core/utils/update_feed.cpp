/*
 * Decides whether a feed's JSON text offers a newer release than the running one. assess takes the
 * whole path: it parses the running version, has parse_feed check the body, then compares the two
 * lists of numbers. Failures travel up as message strings in a Result, and assess puts the first
 * one into the error of its Assessment.
 */
#include "core/utils/update_feed.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace kestrova::utils::update_feed {

namespace {

std::string not_a_version(std::string_view text) {
    return "The version \"" + std::string(text) + "\" is not a dotted number such as 1.2.3.";
}

bool starts_with_web_scheme(std::string_view url) {
    auto lower_prefix = [&](std::string_view prefix) {
        if (url.size() <= prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    return lower_prefix("https://") || lower_prefix("http://");
}

}  // namespace

bool is_web_address(std::string_view url) {
    if (!starts_with_web_scheme(url)) return false;
    return std::none_of(url.begin(), url.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused as control characters.
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

Result<std::vector<uint64_t>, std::string> parse_version(std::string_view text) {
    std::vector<uint64_t> parts;
    size_t i = 0;
    while (true) {
        size_t start = i;
        uint64_t value = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            uint64_t digit = static_cast<uint64_t>(text[i] - '0');
            // Tested before multiplying, as the product could wrap. For 1844674407370955161 a
            // further digit 5 still fits exactly, while 6 is refused.
            if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
                return err(not_a_version(text));
            value = value * 10 + digit;
        }
        // No digit was read, which refuses the empty text, "1." and "1..2" alike.
        if (i == start) return err(not_a_version(text));
        parts.push_back(value);
        if (i == text.size()) return parts;
        if (text[i] != '.') return err(not_a_version(text));
        ++i;
    }
}

int compare_versions(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Missing parts count as 0, so 1.2 equals 1.2.0 and is older than 1.2.1.
        uint64_t x = i < a.size() ? a[i] : 0;
        uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

Result<Feed, std::string> parse_feed(std::string_view body) {
    // The last argument turns exceptions off; malformed text yields a discarded value instead.
    auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return err(std::string("The update feed is not a JSON object."));
    Feed feed;
    auto version = json.find("version");
    if (version == json.end() || !version->is_string())
        return err(std::string("The update feed names no version."));
    feed.version = version->get<std::string>();
    if (!parse_version(feed.version))
        return err("The update feed's version \"" + feed.version +
                   "\" is not a dotted number such as 1.2.3.");
    auto url = json.find("url");
    if (url == json.end() || !url->is_string() ||
        !is_web_address(url->get_ref<const std::string&>()))
        return err(std::string("The update feed names no web address for the release."));
    feed.url = url->get<std::string>();
    // Notes are optional, but a "notes" that is present must be a string; even null is refused.
    if (auto notes = json.find("notes"); notes != json.end()) {
        if (!notes->is_string())
            return err(std::string("The update feed's release notes are not text."));
        feed.notes = notes->get<std::string>();
    }
    return feed;
}

Assessment assess(std::string_view running_version, std::string_view body) {
    Assessment out;
    auto running = parse_version(running_version);
    if (!running) {
        // On either error the function returns before a verdict is set, so callers need to look at
        // error first.
        out.error = running.error();
        return out;
    }
    auto feed = parse_feed(body);
    if (!feed) {
        out.error = feed.error();
        return out;
    }
    // The move selects the && overload of value(), which lets the Feed be moved out instead of
    // copied; feed must not be read afterwards.
    out.feed = std::move(feed).value();
    auto offered = parse_version(out.feed.version);  // parse_feed accepted it
    // Only a strictly greater version is Newer; an equal or older one counts as UpToDate.
    out.verdict =
        compare_versions(offered.value(), running.value()) > 0 ? Verdict::Newer : Verdict::UpToDate;
    return out;
}

}  // namespace kestrova::utils::update_feed
