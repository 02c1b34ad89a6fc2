/*
 * Turns a list of cloud accounts into sealed bytes on disk and back. Saving runs
 * serialize_accounts, then keychain_aes::protect, then platform::replace_file; loading runs
 * read_whole_file, then keychain_aes::unprotect, then parse_accounts, with a second attempt on the
 * raw bytes for unsealed files. The public load and save functions take the one process-wide mutex
 * and catch exceptions, while the *_unlocked helpers do the work and expect the mutex to be held
 * already. The overloads without a directory and key store only fill in the system ones.
 */
#include "core/cloud/accounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/utils/paths.h"
#include "platform/replace.h"

namespace kestrova::cloud::accounts {

namespace {

namespace fs = std::filesystem;
using keychain_aes::Bytes;
using keychain_aes::KeyStore;

struct ProviderNames {
    std::string_view serialized;
    std::string_view display;
};

// Indexed by CloudProvider.
constexpr ProviderNames PROVIDER_NAMES[] = {
    {"GoogleDrive", "Google Drive"},
    {"Dropbox", "Dropbox"},
    {"OneDrive", "OneDrive"},
    {"ICloud", "iCloud Drive"},
};
// Compares only the number of rows, not their order: a provider inserted in the middle of the enum
// needs its row at the same index, or names are swapped without a compile error.
static_assert(std::size(PROVIDER_NAMES) == ALL_PROVIDERS.size());

// Serialises the file operations of this process (see the header).
std::mutex& file_mutex() {
    // A function-local static is built on first use, and that is thread-safe by the language, so
    // start-up order does not matter.
    static std::mutex m;
    return m;
}

// Clears a buffer that held tokens when it goes out of scope.
template <typename Buffer>
class WipeOnExit {
public:
    explicit WipeOnExit(Buffer& buffer) : buffer_(buffer) {}
    // Takes data and size at destruction, so it clears what the buffer holds then. Declare the
    // guard after its buffer: locals are destroyed in reverse order, and the buffer must still be
    // alive here.
    ~WipeOnExit() { keychain_aes::wipe(std::span(buffer_.data(), buffer_.size())); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Buffer& buffer_;
};

// --- Reading ---------------------------------------------------------------------------------

bool read_string(const nlohmann::json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    // On failure out keeps its former value.
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Builds one account from one array element, or none if a required key is absent or a value has
// the wrong type. A missing or null optional key just leaves its field empty.
std::optional<CloudAccount> account_from(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    CloudAccount a;
    std::string provider;
    if (!read_string(object, "provider", provider) ||
        !read_string(object, "display_name", a.display_name) ||
        !read_string(object, "access_token", a.access_token)) {
        return std::nullopt;
    }
    const std::optional<CloudProvider> p = provider_from_serialized(provider);
    if (!p) return std::nullopt;
    a.provider = *p;
    if (const auto it = object.find("refresh_token"); it != object.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        a.refresh_token = it->get<std::string>();
    }
    // An integer too large for uint64_t is parsed as a floating-point number, so it is refused as
    // well instead of wrapping round.
    if (const auto it = object.find("expires_at"); it != object.end() && !it->is_null()) {
        // nlohmann keeps negatives, fractions and exponents in other number kinds.
        if (!it->is_number_unsigned()) return std::nullopt;
        a.expires_at = it->get<uint64_t>();
    }
    return a;
}

// The whole file, or none when it is missing, not a regular file (a FIFO would block) or
// unreadable.
std::optional<Bytes> read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Checks the opened descriptor rather than the path, so the file examined is the very one read
    // below even if the name is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    Bytes data;
    // The size is only a hint that saves regrowth; the loop reads until end of file, whatever the
    // length turns out to be.
    data.reserve(static_cast<size_t>(st.st_size));
    uint8_t buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the call before any data arrived, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        data.insert(data.end(), buf, buf + n);
    }
    ::close(fd);
    return data;
}

// Declared ahead because load_unlocked calls it to reseal a plaintext list. Both need file_mutex
// held by the caller; calling the public save_accounts there instead would lock a non-recursive
// mutex twice.
void save_unlocked(const std::vector<CloudAccount>& list, std::string_view dir,
                   KeyStore& store);

std::optional<std::vector<CloudAccount>> parse_bytes(const Bytes& bytes) {
    return parse_accounts(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<CloudAccount> load_unlocked(std::string_view dir, KeyStore& store) {
    const std::optional<Bytes> file = read_whole_file(tokens_path(dir));
    if (!file) return {};
    if (std::optional<Bytes> plain = keychain_aes::unprotect(*file, store)) {
        const WipeOnExit wipe_plain(*plain);
        // Unsealed bytes that are not a valid list fall through as well, to the attempt on the raw
        // file bytes.
        if (std::optional<std::vector<CloudAccount>> list = parse_bytes(*plain)) {
            return std::move(*list);
        }
    }
    // Older versions wrote the list in the clear; take it and seal it at once.
    std::optional<std::vector<CloudAccount>> legacy = parse_bytes(*file);
    if (!legacy) return {};
    // An empty list, such as a file holding just "[]", is returned without touching the disk.
    if (!legacy->empty()) save_unlocked(*legacy, dir, store);
    return std::move(*legacy);
}

// --- Writing ---------------------------------------------------------------------------------

void save_unlocked(const std::vector<CloudAccount>& list, std::string_view dir,
                   KeyStore& store) {
    std::error_code ec;
    fs::create_directories(fs::path(std::string(dir)), ec);  // a failure shows when writing

    std::optional<std::string> json = serialize_accounts(list);
    // Returning before replace_file leaves the previous file in place.
    if (!json) return;
    const WipeOnExit wipe_json(*json);
    const std::optional<Bytes> sealed = keychain_aes::protect(
        std::span(reinterpret_cast<const uint8_t*>(json->data()), json->size()), store);
    if (!sealed) {
        // One write, so lines of other threads do not cut into it.
        const std::string line = std::string(SEALING_FAILED_LINE) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return;
    }
    // Owner-only: the file is sealed, but nobody else needs even that. A link at the file's
    // name is replaced, so sealed tokens never land in a file someone else chose.
    const std::string_view bytes(reinterpret_cast<const char*>(sealed->data()), sealed->size());
    (void)platform::replace_file(tokens_path(dir), bytes, {.mode = 0600});
}

}  // namespace

std::string_view serialized_name(CloudProvider p) {
    return PROVIDER_NAMES[static_cast<size_t>(p)].serialized;
}

std::string_view provider_display_name(CloudProvider p) {
    return PROVIDER_NAMES[static_cast<size_t>(p)].display;
}

std::optional<CloudProvider> provider_from_serialized(std::string_view name) {
    // The match is exact and case-sensitive: "ICloud" is found, "iCloud" is not.
    for (const CloudProvider p : ALL_PROVIDERS) {
        if (serialized_name(p) == name) return p;
    }
    return std::nullopt;
}

bool same_account(const CloudAccount& a, const CloudAccount& b) {
    // Tokens and expiry are left out on purpose, since a refreshed record must still match the
    // stored one it replaces.
    return a.provider == b.provider && a.display_name == b.display_name;
}

std::string account_title(const CloudAccount& a) {
    std::string title(provider_display_name(a.provider));
    title += " (";
    title += a.display_name;
    title += ')';
    return title;
}

std::string tokens_path(std::string_view dir) { return utils::path_join(dir, TOKENS_FILE_NAME); }

std::optional<std::string> serialize_accounts(const std::vector<CloudAccount>& list) {
    try {
        // ordered_json keeps insertion order; the plain json type would sort the keys and put
        // "access_token" first.
        nlohmann::ordered_json doc = nlohmann::ordered_json::array();
        for (const CloudAccount& a : list) {
            nlohmann::ordered_json item = nlohmann::ordered_json::object();
            item["provider"] = serialized_name(a.provider);
            item["display_name"] = a.display_name;
            item["access_token"] = a.access_token;
            // An absent value is written as null, which account_from reads back as absent, so the
            // key is present in every object.
            item["refresh_token"] =
                a.refresh_token ? nlohmann::ordered_json(*a.refresh_token) : nullptr;
            item["expires_at"] = a.expires_at ? nlohmann::ordered_json(*a.expires_at) : nullptr;
            doc.push_back(std::move(item));
        }
        // Strict: dump throws on invalid UTF-8 rather than store a changed token.
        return doc.dump();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<CloudAccount>> parse_accounts(std::string_view text) {
    try {
        const nlohmann::json doc =
            nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
        if (!doc.is_array()) return std::nullopt;  // also a parse error (discarded)
        std::vector<CloudAccount> list;
        list.reserve(doc.size());
        for (const nlohmann::json& item : doc) {
            std::optional<CloudAccount> a = account_from(item);
            // One bad element rejects the whole text: with three entries and an unknown provider
            // in the second, the result is none, not two accounts.
            if (!a) return std::nullopt;
            list.push_back(std::move(*a));
        }
        return list;
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<CloudAccount> load_accounts(std::string_view dir, KeyStore& store) {
    try {
        // Loading needs the lock too, because it may rewrite the file when it finds a plaintext
        // list.
        const std::lock_guard lock(file_mutex());
        return load_unlocked(dir, store);
    } catch (...) {
        return {};
    }
}

std::vector<CloudAccount> load_accounts() {
    return load_accounts(utils::support_dir(), keychain_aes::system_key_store());
}

void save_accounts(const std::vector<CloudAccount>& list, std::string_view dir,
                   KeyStore& store) {
    try {
        const std::lock_guard lock(file_mutex());
        save_unlocked(list, dir, store);
    } catch (...) {
        // Nothing to report to: the caller's list keeps the accounts until the next save.
    }
}

void save_accounts(const std::vector<CloudAccount>& list) {
    save_accounts(list, utils::support_dir(), keychain_aes::system_key_store());
}

// Holds the lock across both load and save, so no other save in this process can slip in between;
// that is why it uses the unlocked helpers.
void save_updated_token(const CloudAccount& account, std::string_view dir, KeyStore& store) {
    try {
        const std::lock_guard lock(file_mutex());
        std::vector<CloudAccount> list = load_unlocked(dir, store);
        bool placed = false;
        // The first match is overwritten and later ones are dropped. With A, B, A stored and a new
        // A given, the first step replaces entry 0, B is skipped, the last A is erased, and A, B
        // is saved.
        for (auto it = list.begin(); it != list.end();) {
            if (!same_account(*it, account)) {
                ++it;
            } else if (!placed) {
                *it++ = account;
                placed = true;
            } else {
                // erase returns the iterator to the following element, so the loop must not
                // advance it again here.
                it = list.erase(it);  // a hand-made second entry; identities stay unique
            }
        }
        if (!placed) list.push_back(account);
        save_unlocked(list, dir, store);
    } catch (...) {
        // As for save_accounts: the caller's record stays usable.
    }
}

void save_updated_token(const CloudAccount& account) {
    save_updated_token(account, utils::support_dir(), keychain_aes::system_key_store());
}

}  // namespace kestrova::cloud::accounts
