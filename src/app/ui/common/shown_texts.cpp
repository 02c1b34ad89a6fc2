/*
 * Maps the core's English texts to catalog entries of the current locale. Fixed messages are found
 * by exact comparison with the core's own constants, while messages with a variable part are taken
 * apart and rebuilt around that part. Text that matches nothing is returned unchanged, so an
 * unknown message still reaches the user.
 */
#include "app/ui/common/shown_texts.h"

#include <utility>

#include "core/cloud/accounts.h"
#include "core/cloud/auth.h"
#include "core/cloud/ops.h"
#include "core/i18n/catalog.h"
#include "core/live/fs_watch.h"
#include "core/reclaim/batch.h"
#include "core/runs/cloud_scan_run.h"
#include "core/runs/connect_run.h"
#include "core/runs/delete_run.h"
#include "core/runs/open_scan_run.h"
#include "core/runs/scan_run.h"

namespace kestrova::app::ui::shown_texts {

std::string size_basis(models::size_basis::SizeBasis basis) {
    return i18n::translate(basis == models::size_basis::SizeBasis::OnDisk ? "size_basis.on_disk"
                                                                          : "size_basis.apparent");
}

std::string status(std::string_view text) {
    // The table refers to the core's constants instead of repeating their words, so rewording a
    // notice there doesn't break the match here.
    static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
        {live::fs_watch::NOTICE_MISSED, "watch.missed"},
        {live::fs_watch::NOTICE_REFRESHING, "watch.refreshing"},
        {live::fs_watch::NOTICE_ROOT_GONE, "watch.root_gone"},
        {live::fs_watch::NOTICE_ROOT_BACK, "watch.root_back"},
        {runs::cloud_scan_run::STATUS_CONNECTING, "cloud.connecting"},
        {runs::cloud_scan_run::STATUS_FETCHING, "cloud.fetching"},
        {runs::cloud_scan_run::STATUS_BUILDING, "cloud.building"},
        {runs::open_scan_run::OPENING_TEXT, "open_scan.opening"},
    };
    for (const auto& [english, key] : kKeys) {
        if (text == english) return i18n::translate(key);
    }
    return std::string(text);
}

// Builds the key in one pass, holding each separator back until another letter or digit follows.
// For "Node.js packages" the dot and the space only set gap, and the next letter writes the "_",
// giving "node_js_packages" after the prefix. Separators at either end therefore leave no "_".
// Only ASCII letters and digits are kept, so each byte of an accented letter counts as a
// separator.
std::string cache_label_key(std::string_view label) {
    std::string key = "cache_label.";
    const size_t start = key.size();
    bool gap = false;
    for (const char c : label) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            gap = true;
            continue;
        }
        if (gap && key.size() > start) key.push_back('_');
        key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        gap = false;
    }
    return key;
}

std::string cache_label(std::string_view label) {
    // A label without a catalog entry is shown in its English form, so a new cache needs no
    // translation to appear.
    const auto text = i18n::try_translate(i18n::current_locale(), cache_label_key(label));
    return text ? std::string(*text) : std::string(label);
}

std::string error(std::string_view text) {
    // These texts depend on the provider, so they are built and compared one by one and can't sit
    // in the constant table below.
    for (const auto provider : cloud::accounts::ALL_PROVIDERS) {
        if (text == cloud::auth::not_set_up_text(provider)) {
            return i18n::translate(
                "disk_picker.not_in_build",
                {{"provider", cloud::accounts::provider_display_name(provider)}});
        }
    }
    static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
        {cloud::auth::TIMED_OUT, "error.sign_in_timed_out"},
        {cloud::auth::ICLOUD_NOT_FOUND, "error.icloud_not_found"},
        {cloud::auth::NO_RANDOMNESS, "error.no_randomness"},
        {cloud::auth::NO_REFRESH_TOKEN, "error.no_refresh_token"},
        {runs::connect_run::CONNECT_ENDED, "error.sign_in_ended"},
        {runs::scan_run::SCAN_ENDED_UNEXPECTEDLY, "error.scan_ended"},
        {runs::cloud_scan_run::CLOUD_SCAN_ENDED_UNEXPECTEDLY, "error.cloud_scan_ended"},
        {runs::connect_run::PREVIEW_ENDED, "error.preview_ended"},
        {cloud::ops::TOO_LARGE, "error.preview_too_large"},
        {cloud::ops::OUTSIDE_ICLOUD, "error.outside_icloud"},
        {runs::delete_run::WORKER_ENDED, "error.deletion_stopped"},
    };
    for (const auto& [english, key] : kKeys) {
        if (text == english) return i18n::translate(key);
    }
    if (text.starts_with(runs::connect_run::PREVIEW_FAILED_PREFIX)) {
        // The rest after the prefix goes through this function again, so a known cause such as
        // TIMED_OUT is translated inside the translated sentence, and an unknown one is inserted
        // as it came.
        const std::string why = error(text.substr(runs::connect_run::PREVIEW_FAILED_PREFIX.size()));
        return i18n::translate("error.preview_failed", {{"error", why}});
    }
    // A renewal the provider refused names its HTTP status.
    static constexpr std::string_view kInvalidHead =
        "This account's saved sign-in is no longer valid (HTTP ";
    static constexpr std::string_view kInvalidTail = "). Disconnect and reconnect it to continue.";
    // The size test demands at least one character between head and tail, which also keeps the
    // subtraction below from wrapping around.
    if (text.starts_with(kInvalidHead) && text.ends_with(kInvalidTail) &&
        text.size() > kInvalidHead.size() + kInvalidTail.size()) {
        const std::string_view status = text.substr(
            kInvalidHead.size(), text.size() - kInvalidHead.size() - kInvalidTail.size());
        // Only digits count as a status: "(HTTP 401)" yields n = 401, while anything else in that
        // place leaves the whole message as it is.
        if (status.find_first_not_of("0123456789") == std::string_view::npos) {
            return i18n::translate("error.sign_in_invalid", {{"n", status}});
        }
    }
    return std::string(text);
}

std::string stopped(uint64_t nodes) {
    const std::string digits = std::to_string(nodes);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, itself included, are a multiple of
        // three. For 1234567 that is at i = 1 (six left) and i = 4 (three left), giving 1,234,567.
        // The test on i keeps 123456 from starting with a comma.
        if (i != 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(digits[i]);
    }
    return i18n::translate("status.stopped", {{"n", grouped}});
}

std::string failed_notice(size_t count, bool cloud, bool trashed) {
    // The Trash's wording is the catalog's already; a cloud item keeps the reconnect advice.
    if (trashed && !cloud) return reclaim::batch::failed_notice_text(count, cloud, trashed);
    // The singular texts take no number. A count of 0 uses the plural form.
    if (count == 1)
        return i18n::translate(cloud ? "notice.cloud_failed_one" : "notice.delete_failed_one");
    return i18n::translate(cloud ? "notice.cloud_failed_many" : "notice.delete_failed_many",
                           {{"n", std::to_string(count)}});
}

}  // namespace kestrova::app::ui::shown_texts
