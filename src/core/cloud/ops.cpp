/*
 * Acts on single items of a cloud drive, with the provider deciding the route. Deleting and
 * downloading build an HTTP request for the three remote services and add the account's bearer
 * token last, while iCloud Drive goes straight to the local file system. Downloads pass through a
 * size check and a cleaned file name before they land in a private temporary folder. The Google
 * Drive lookups send nothing: they find the locally synced folder under HOME and then walk a cloud
 * path down into it. No function keeps state between calls except for one cached locale.
 */
#include "core/cloud/ops.h"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/cloud/auth.h"
#include "core/utils/paths.h"
#include "core/utils/utf8.h"
#include "platform/crash_log.h"
#include "platform/remove.h"
#include "platform/replace.h"

namespace kestrova::cloud::ops {

namespace {

std::optional<std::string> home() {
    const char* h = std::getenv("HOME");
    if (h == nullptr) return std::nullopt;
    return std::string(h);
}

// With follow false a symbolic link to a folder gives false, because lstat reports the link
// itself. Any stat failure, such as a missing path or no permission, also reads as "not a
// directory".
bool is_directory(const std::string& path, bool follow) {
    struct stat st {};
    const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    return rc == 0 && S_ISDIR(st.st_mode);
}

// A locale whose character classes cover every script; none when the system has none.
locale_t unicode_ctype() {
    // Created once, on first use, and kept for the life of the process, so callers must not free
    // it. A failed creation is remembered too, as a null locale, which safe_file_name has to test
    // for.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

// The scalar value of the valid sequence bytes[i, i + len).
char32_t decode(std::string_view bytes, size_t i, size_t len) {
    // Going through unsigned char keeps each byte in 0 to 255 on platforms where char is signed.
    const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i + k])); };
    switch (len) {
        case 1: return b(0);
        case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
        // For example E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC, the euro sign.
        case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
        default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    }
}

utils::Result<std::monostate, std::string> delete_local(const std::string& path) {
    const std::string root = auth::icloud_folder();
    bool climbs = false;
    utils::for_each_piece(path, [&](std::string_view piece) { climbs = climbs || piece == ".."; });
    // All three tests come before anything is removed. A ".." piece is refused even where the path
    // would end up back inside the folder, and the last test keeps the drive folder itself from
    // being wiped with its contents.
    if (climbs || !utils::path_within(path, root) || utils::paths_equal(path, root)) {
        return utils::err(std::string(OUTSIDE_ICLOUD));
    }
    if (auto error = platform::remove_permanently(path)) return utils::err(std::move(*error));
    return std::monostate{};
}

}  // namespace

utils::Result<std::monostate, std::string> delete_item(const CloudAccount& account,
                                                       const std::string& remote_ref,
                                                       const http::Endpoints& endpoints) {
    http::Request r;
    switch (account.provider) {
        // Returns before the token is attached, so an iCloud deletion sends no request and does
        // not use the account's credentials.
        case CloudProvider::ICloud: return delete_local(remote_ref);
        case CloudProvider::GoogleDrive:
            // Encoded so that a reference can only ever name one item of this collection.
            r.method = "DELETE";
            r.url = endpoints.google_apis + "/drive/v3/files/" + auth::url_encode(remote_ref);
            break;
        case CloudProvider::Dropbox:
            r.method = "POST";
            r.url = endpoints.dropbox_api + "/2/files/delete_v2";
            r.headers.emplace_back("Content-Type", "application/json");
            // The replace handler turns invalid UTF-8 into U+FFFD, where the default handler would
            // make dump throw. Other characters stay as raw UTF-8, which a JSON body may hold,
            // unlike the header built by dropbox_api_arg.
            r.body = nlohmann::json{{"path", remote_ref}}.dump(-1, ' ', false,
                                                               nlohmann::json::error_handler_t::replace);
            break;
        case CloudProvider::OneDrive:
            r.method = "DELETE";
            r.url = endpoints.microsoft_graph + "/v1.0/me/drive/items/" + auth::url_encode(remote_ref);
            break;
    }
    r.headers.push_back(http::bearer(account.access_token));
    return http::api_result(http::send(r));
}

utils::Result<std::string, std::string> download_to_temp(const CloudAccount& account,
                                                         const std::string& remote_ref,
                                                         std::string_view file_name,
                                                         const http::Endpoints& endpoints) {
    // The caller gets the item's own path here, not a copy, so it must not delete or alter the
    // result as if it were a temporary file.
    if (account.provider == CloudProvider::ICloud) return remote_ref;
    http::Request r;
    switch (account.provider) {
        case CloudProvider::GoogleDrive:
            r.url = endpoints.google_apis + "/drive/v3/files/" + auth::url_encode(remote_ref) + "?alt=media";
            break;
        case CloudProvider::Dropbox:
            r.method = "POST";
            r.url = endpoints.dropbox_content + "/2/files/download";
            r.headers.emplace_back("Dropbox-API-Arg", dropbox_api_arg(remote_ref));
            // No body: an empty value keeps curl from declaring one as a form, which Dropbox
            // refuses.
            r.headers.emplace_back("Content-Type", "");
            break;
        // Takes OneDrive, since iCloud has already returned above. A provider added to the enum
        // would land here as well.
        default:
            r.url = endpoints.microsoft_graph + "/v1.0/me/drive/items/" + auth::url_encode(remote_ref) +
                    "/content";
            break;
    }
    r.headers.push_back(http::bearer(account.access_token));
    const http::Outcome out = http::send(r);
    // Has to run before the response is dereferenced below: an outcome that failed in transport
    // may carry none.
    if (auto text = http::failure_text(out)) return utils::err(std::move(*text));
    auto body = http::read_body(*out.response);
    if (!body) return utils::err(body.error());
    // A body that just reaches the limit is refused along with one marked as cut short, so partial
    // content is not saved as a preview.
    if (out.response->truncated || body.value().size() >= http::MAX_BODY_BYTES) {
        return utils::err(std::string(TOO_LARGE));
    }

    std::string why;
    const auto dir = platform::private_temp_dir([](const char* name) { return std::getenv(name); }, &why);
    if (!dir) return utils::err(why);
    // The cleaned name holds no "/", so the file stays directly in the folder: "a/b.pdf" becomes
    // "kestrova-preview-a_b.pdf". The prefix also turns a name such as ".." into an ordinary file
    // name.
    const std::string path = utils::path_join(*dir, std::string(PREVIEW_PREFIX) + safe_file_name(file_name));
    platform::ReplaceOptions options;
    options.mode = 0600;
    if (auto error = platform::replace_file(path, body.value(), options)) return utils::err(std::move(*error));
    return path;
}

std::string folder_web_url(CloudProvider provider, std::string_view remote_ref,
                           const http::Endpoints& endpoints) {
    switch (provider) {
        case CloudProvider::GoogleDrive: return endpoints.google_drive_web + "/drive/my-drive";
        case CloudProvider::OneDrive: return endpoints.onedrive_web + "/?id=root";
        case CloudProvider::ICloud: return endpoints.icloud_web + "/iclouddrive";
        // Leaves the switch, because only Dropbox builds its address from the reference.
        case CloudProvider::Dropbox: break;
    }
    std::string url = endpoints.dropbox_web + "/home";
    if (remote_ref.empty() || remote_ref.front() != '/') return url;
    size_t start = 0;
    while (true) {
        const size_t slash = remote_ref.find('/', start);
        // The slashes are added back by hand so that only the text between them is encoded. For
        // "/Work/Plans" the first component is empty, which yields "/home" + "/Work" + "/Plans".
        // On the last component slash is npos, and substr clamps the oversized length to the end.
        url += auth::url_encode(remote_ref.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        url += '/';
        start = slash + 1;
    }
    return url;
}

std::optional<std::string> google_local_root() {
    const std::optional<std::string> h = home();
    if (!h) return std::nullopt;
    const std::string base = *h + "/CloudStorage";
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with("GoogleDrive-")) continue;
        std::string candidate = base + "/" + std::string(name) + "/My Drive";
        // Links are followed here, so "My Drive" may itself be a link to a folder elsewhere.
        if (is_directory(candidate, true)) {
            found = std::move(candidate);
            // Breaks rather than returns, so that the directory handle is closed on this path too.
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::optional<std::string> google_local_path(std::string_view cloud_path) {
    const std::optional<std::string> root = google_local_root();
    if (!root || cloud_path.empty() || cloud_path.front() != '/') return std::nullopt;
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= cloud_path.size()) {
        size_t slash = cloud_path.find('/', start);
        if (slash == std::string_view::npos) slash = cloud_path.size();
        // Empty pieces are dropped, so doubled or trailing slashes make no difference:
        // "/cloud/me//a/" splits into "cloud", "me" and "a".
        if (slash > start) parts.push_back(cloud_path.substr(start, slash - start));
        start = slash + 1;
    }
    // "cloud" and the account name stand for the root.
    if (parts.size() < 3) return std::nullopt;
    std::string local = *root;
    for (size_t i = 2; i < parts.size(); ++i) {
        if (parts[i] == "." || parts[i] == "..") return std::nullopt;
        // At this point local ends with the previous component, which must be a real folder before
        // anything is added beneath it. For "/cloud/me/a/b" the root is extended by "a" unchecked,
        // then root/a is tested before "b" is appended. The root is exempt because
        // google_local_root has already accepted it, link or not.
        if (i > 2 && !is_directory(local, false)) return std::nullopt;
        local += '/';
        local += parts[i];
    }
    struct stat st {};
    // Uses lstat, so a final component that is a symbolic link counts as the item itself, even
    // when its target is gone.
    if (::lstat(local.c_str(), &st) != 0) return std::nullopt;
    return local;
}

// Walks the name one UTF-8 sequence at a time. The result has no "/" or NUL and is never longer
// than the input, so the reserved space is enough; an empty name stays empty.
std::string safe_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const locale_t loc = unicode_ctype();
    for (size_t i = 0; i < name.size();) {
        const size_t len = utils::utf8_sequence_at(name, i);
        if (len == 0) {
            out += '_';
            ++i;
            continue;
        }
        const char32_t c = decode(name, i, len);
        bool keep;
        // ASCII is decided by explicit ranges, so the outcome for these characters does not depend
        // on any locale.
        if (c < 0x80) {
            const char a = static_cast<char>(c);
            keep = (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9') || a == '-' ||
                   a == '.' || a == '_';
        } else {
            // The null test must come first, as iswalnum_l needs a valid locale. Without one, each
            // character beyond ASCII becomes "_".
            keep = loc != static_cast<locale_t>(nullptr) && iswalnum_l(static_cast<wint_t>(c), loc) != 0;
        }
        if (keep) {
            out.append(name.substr(i, len));
        } else {
            out += '_';
        }
        i += len;
    }
    return out;
}

std::string dropbox_api_arg(std::string_view path) {
    // The reader escapes everything above U+007F as \uXXXX (lower-case, surrogate pairs) when
    // asked to keep its output ASCII; HTTP headers must be.
    return nlohmann::json{{"path", std::string(path)}}.dump(-1, ' ', true,
                                                            nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrova::cloud::ops
