/*
 * Checks the sealing of byte strings with AES-256-GCM under a key kept in a key store, first with
 * stores in memory and then with the system's Secret Service. Seals are opened both by unprotect
 * and by a separate OpenSSL decryption, so a mistake shared by protect and unprotect still shows.
 * The in-memory cases also count key writes and make reads or writes fail, to pin down when a key
 * may be created. The Secret Service tests run in two passes: the parent prepares an environment
 * and starts this program again, and the child, told apart by an environment variable, does the
 * checks.
 */
#include "core/cloud/keychain_aes.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/cloud/accounts.h"
#include "support/temp_tree.h"

namespace kestrova::cloud::keychain_aes {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A length other than KEY_BYTES makes a stored item that cannot serve as a key.
Bytes key_of(uint8_t fill, size_t n = KEY_BYTES) { return Bytes(n, fill); }

// AES-256-GCM decryption written against OpenSSL directly, to check the sealed layout
// (nonce | ciphertext | tag) independently of unprotect.
std::optional<Bytes> reference_open(const Bytes& key, const Bytes& sealed) {
    // The input must hold at least a nonce and a tag, or this unsigned subtraction wraps. A sealed
    // "[]" has 30 bytes: 30 - 12 - 16 leaves 2.
    const size_t n = sealed.size() - NONCE_BYTES - TAG_BYTES;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The spare 16 bytes also keep out.data() a real pointer for an empty plaintext; in GCM mode
    // OpenSSL takes a null output as a request to add associated data.
    Bytes out(n + 16);
    int len = 0, fin = 0;
    // A copy, because the control call takes a pointer to non-const data.
    Bytes tag(sealed.end() - TAG_BYTES, sealed.end());
    // The nonce is the start of the sealed bytes and has the length OpenSSL expects for GCM by
    // default. The tag must be set before the final call, which is the one that checks it; until
    // that succeeds the decrypted bytes prove nothing.
    const bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
        EVP_DecryptUpdate(ctx, out.data(), &len, sealed.data() + NONCE_BYTES,
                          static_cast<int>(n)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx, out.data() + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    // Drops the spare room, so that the result compares equal to the plaintext.
    out.resize(static_cast<size_t>(len + fin));
    return out;
}

TEST(KeychainAes, SealsWithFreshNonceUnderOneStoredKey) {
    const Bytes plaintexts[] = {
        {},
        bytes_of("[]"),
        bytes_of("x"),
        Bytes(1000, 0),  // zero bytes inside must survive
        bytes_of(R"([{"provider":"Dropbox","display_name":"ann","access_token":"t"}])"),
    };
    // One store serves all the plaintexts, so the count of puts below shows whether later seals
    // reuse the first key.
    MemoryKeyStore store;
    for (const Bytes& plain : plaintexts) {
        SCOPED_TRACE(plain.size());
        const std::optional<Bytes> sealed = protect(plain, store);
        ASSERT_TRUE(sealed.has_value());
        // GCM adds no padding: an empty plaintext seals to 28 bytes and the 1000 zero bytes to
        // 1028.
        EXPECT_EQ(sealed->size(), NONCE_BYTES + plain.size() + TAG_BYTES);
        EXPECT_EQ(unprotect(*sealed, store), plain);
        ASSERT_TRUE(store.key.has_value());
        EXPECT_EQ(reference_open(*store.key, *sealed), plain);
        if (!plain.empty()) {
            // Not the plaintext in the clear after the nonce.
            EXPECT_NE(Bytes(sealed->begin() + NONCE_BYTES, sealed->end() - TAG_BYTES), plain);
        }
    }
    // The key was made once, by the first seal, and is 32 bytes.
    EXPECT_EQ(store.puts, 1);
    EXPECT_EQ(store.key->size(), KEY_BYTES);

    // Equal plaintexts under one key must still get different nonces, since GCM loses both secrecy
    // and authenticity when a nonce repeats under the same key.
    const Bytes plain = bytes_of("same text");
    const std::optional<Bytes> a = protect(plain, store);
    const std::optional<Bytes> b = protect(plain, store);
    ASSERT_TRUE(a && b);
    EXPECT_NE(Bytes(a->begin(), a->begin() + NONCE_BYTES),
              Bytes(b->begin(), b->begin() + NONCE_BYTES));
    EXPECT_NE(*a, *b);
}

TEST(KeychainAes, RejectsShortChangedAndForeignSeals) {
    MemoryKeyStore store;
    const std::optional<Bytes> sealed = protect(bytes_of("access token text"), store);
    ASSERT_TRUE(sealed.has_value());
    const size_t size = sealed->size();

    struct Case {
        const char* why;
        Bytes input;
    };
    // Flips the lowest bit of one byte in a copy, so each case differs from the good seal in one
    // place only.
    auto flipped = [&](size_t at) {
        Bytes b = *sealed;
        b[at] ^= 0x01;
        return b;
    };
    // The plaintext has 17 bytes, so the seal has 45: nonce at 0 to 11, ciphertext at 12 to 28,
    // tag at 29 to 44. The 28 zero bytes are long enough to be a seal and must fail on the tag.
    // Cutting or appending a byte shifts which 16 bytes stand at the end as the tag.
    const Case cases[] = {
        {"empty", {}},
        {"one byte short of a seal", Bytes(MIN_SEALED_BYTES - 1, 0)},
        {"28 zero bytes", Bytes(MIN_SEALED_BYTES, 0)},
        {"nonce changed", flipped(0)},
        {"ciphertext changed", flipped(NONCE_BYTES + 3)},
        {"first tag byte changed", flipped(size - TAG_BYTES)},
        {"last tag byte changed", flipped(size - 1)},
        {"cut by one byte", Bytes(sealed->begin(), sealed->end() - 1)},
        {"one byte appended", [&] {
             Bytes b = *sealed;
             b.push_back(0);
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(unprotect(c.input, store).has_value());
    }

    // Another key, a key of the wrong length, no key, an unreadable store.
    MemoryKeyStore other;
    other.key = key_of(0x42);
    EXPECT_FALSE(unprotect(*sealed, other).has_value());
    // The right key without its last byte. The length has to be checked, because AES-256 setup
    // reads 32 bytes whatever the vector holds.
    Bytes short_key = *store.key;
    short_key.pop_back();
    other.key = short_key;
    EXPECT_FALSE(unprotect(*sealed, other).has_value());
    MemoryKeyStore empty;
    EXPECT_FALSE(unprotect(*sealed, empty).has_value());
    EXPECT_EQ(empty.puts, 0) << "unsealing must never create a key";
    EXPECT_FALSE(empty.key.has_value());
    // This store still holds the right key, so the failed read alone must stop the unsealing.
    store.fail_get = true;
    EXPECT_FALSE(unprotect(*sealed, store).has_value());
}

// protect acts on what the store answers: a key of the right length is used, a missing or wrongly
// sized one is replaced, and a failed read ends the attempt.
TEST(KeychainAes, ProtectKeyHandling) {
    const Bytes plain = bytes_of("payload");
    {
        SCOPED_TRACE("a stored key of the right length is used as it is");
        MemoryKeyStore store;
        store.key = key_of(7);
        const std::optional<Bytes> sealed = protect(plain, store);
        ASSERT_TRUE(sealed.has_value());
        EXPECT_EQ(store.puts, 0);
        EXPECT_EQ(reference_open(key_of(7), *sealed), plain);
    }
    {
        SCOPED_TRACE("a stored item of another length is replaced by a new key");
        MemoryKeyStore store;
        store.key = key_of(7, 31);
        const std::optional<Bytes> sealed = protect(plain, store);
        ASSERT_TRUE(sealed.has_value());
        EXPECT_EQ(store.puts, 1);
        ASSERT_EQ(store.key->size(), KEY_BYTES);
        EXPECT_EQ(reference_open(*store.key, *sealed), plain);
    }
    {
        SCOPED_TRACE("a store that cannot be read is not given a new key");
        MemoryKeyStore store;
        store.key = key_of(7);
        // A failed read does not mean that there is no key. Writing a new one here would replace
        // the good key and make everything sealed under it unreadable.
        store.fail_get = true;
        EXPECT_FALSE(protect(plain, store).has_value());
        EXPECT_EQ(store.puts, 0);
        EXPECT_EQ(store.key, key_of(7));
    }
    {
        SCOPED_TRACE("a key that cannot be stored is not used");
        MemoryKeyStore store;
        // Data sealed under a key that was not stored could not be opened again, so protect has to
        // give nothing.
        store.fail_put = true;
        EXPECT_FALSE(protect(plain, store).has_value());
        EXPECT_FALSE(store.key.has_value());
    }
}

// --- The Secret Service backend ------------------------------------------------------------
// These run the test program again in a child, in an environment built for the case; the
// child runs the same test, which sees KESTROVA_SECRET_CHILD and does the checks.

constexpr const char* CHILD_VAR = "KESTROVA_SECRET_CHILD";

// The link leads to the running program however it was started. With the error code, a failed read
// gives an empty path instead of an exception.
std::string self_exe() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// Selects exactly the test that is running, so it must be called from inside a test body;
// elsewhere there is no current test.
std::string current_filter() {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name();
}

// Looks for an executable as a shell would, except that empty PATH entries are skipped. With PATH
// unset nothing is found.
bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Gives nullopt in the parent. A variable that is set but empty still counts as a child.
std::optional<std::string> child_mode() {
    const char* v = std::getenv(CHILD_VAR);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

// Exit status 0 is not enough: a skipped test also ends with 0. The summary line shows that one
// test really ran and passed.
void expect_child_passed(const testing::ProgramResult& r) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out << r.err;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// With no bus to reach, a save must fail as a whole: no key, no seal, one line on stderr and the
// old account file left as it was.
TEST(SecretServiceBackend, WithoutServiceNothingIsSealedOrWritten) {
    if (!child_mode()) {
        testing::TempDir scratch;
        // A bus address where nothing listens, and no display to autolaunch a bus with.
        expect_child_passed(testing::run_program(
            {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + scratch / "no-bus", "HOME=" + scratch.path(),
             std::string(CHILD_VAR) + "=no-service", self_exe(), current_filter()}));
        // The parent is done here; the checks below run only in the child.
        return;
    }
    Bytes out = key_of(1);
    // Failed, not Missing: Missing would tell protect that it may create a key.
    EXPECT_EQ(system_key_store().get(out), KeyLookup::Failed);
    EXPECT_FALSE(system_key_store().put(key_of(1)));
    EXPECT_FALSE(protect(bytes_of("[]")).has_value());

    testing::TempDir dir;
    const std::string file = accounts::tokens_path(dir.path());
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // save_accounts runs.
    std::ofstream(file, std::ios::binary) << "previous content";
    ::testing::internal::CaptureStderr();
    accounts::save_accounts({{accounts::CloudProvider::Dropbox, "ann", "secret-token", {}, {}}},
                            dir.path(), system_key_store());
    // The comparison is exact, so any further output, such as a token, would fail the test.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string(accounts::SEALING_FAILED_LINE) + "\n");
    EXPECT_EQ(read_text(file), "previous content");
}

TEST(SecretServiceBackend, KeyLivesInTheKeyringAsBase64) {
    const std::optional<std::string> mode = child_mode();
    if (!mode) {
        for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon"}) {
            if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        testing::TempDir scratch;
        const std::string home = scratch.mkdir("home", 0700);
        const std::string runtime = scratch.mkdir("run", 0700);
        // The daemon keeps its keyring under HOME and its socket under XDG_RUNTIME_DIR; both
        // point into the scratch folder (set before the bus starts, which activates services
        // with its own environment). Arguments reach the script as positional parameters.
        const std::string script =
            "printf %s \"$1\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
            " || exit 3\n"
            "exec \"$2\" \"$3\"\n";
        // The timeout ends a hung child after 300 seconds and kills it 10 seconds later if needed.
        // After the script, "sh" fills $0, so the password is $1, the program $2 and the filter
        // $3. The exec makes the test's exit status that of the script, while a failed unlock
        // gives 3.
        expect_child_passed(testing::run_program(
            {"timeout", "-k", "10", "300", "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
             "DBUS_SESSION_BUS_ADDRESS", "HOME=" + home, "XDG_RUNTIME_DIR=" + runtime,
             "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CONFIG_HOME=" + home + "/.config",
             "XDG_CACHE_HOME=" + home + "/.cache", std::string(CHILD_VAR) + "=keyring",
             "dbus-run-session", "--", "sh", "-c", script, "sh", "scratch-password", self_exe(),
             current_filter()}));
        return;
    }
    ASSERT_EQ(*mode, "keyring");
    KeyStore& store = system_key_store();
    Bytes key;
    // The new keyring is reachable but has no item, which must read as Missing so that the first
    // seal may create the key.
    ASSERT_EQ(store.get(key), KeyLookup::Missing);

    // The first seal creates the key item.
    const Bytes plain = bytes_of("token text");
    // Called without a store, protect uses the system one; the next lookup through store finds the
    // key it made.
    const std::optional<Bytes> sealed = protect(plain);
    ASSERT_TRUE(sealed.has_value());
    ASSERT_EQ(store.get(key), KeyLookup::Found);
    ASSERT_EQ(key.size(), KEY_BYTES);
    EXPECT_EQ(reference_open(key, *sealed), plain);
    EXPECT_EQ(unprotect(*sealed), plain);

    if (on_path("secret-tool")) {
        // Another client finds the item by its two attributes, its secret in Base64.
        unsigned char b64[64] = {};
        // 32 bytes become 44 Base64 characters and a closing zero, which fit into the 64.
        EVP_EncodeBlock(b64, key.data(), static_cast<int>(key.size()));
        const testing::ProgramResult found = testing::run_program(
            {"secret-tool", "lookup", "service", "Kestrova", "account", "cloud_tokens_key"});
        EXPECT_EQ(found.status, 0) << found.err;
        // Compared without printing: a failure must not put a key in the test log.
        EXPECT_TRUE(found.out == reinterpret_cast<const char*>(b64))
            << "secret-tool found another secret (" << found.out.size() << " characters)";
        // Unlike a plain memset, this wipe is not optimized away when the buffer is not used
        // again.
        OPENSSL_cleanse(b64, sizeof b64);
    }

    // An item that is not a 32-byte key: unsealing fails, the next seal replaces it.
    ASSERT_TRUE(store.put(bytes_of("short")));
    Bytes now;
    ASSERT_EQ(store.get(now), KeyLookup::Found);
    EXPECT_EQ(now, bytes_of("short"));
    EXPECT_FALSE(unprotect(*sealed).has_value());
    const std::optional<Bytes> resealed = protect(plain);
    ASSERT_TRUE(resealed.has_value());
    ASSERT_EQ(store.get(now), KeyLookup::Found);
    EXPECT_EQ(now.size(), KEY_BYTES);
    EXPECT_NE(now, key);
    EXPECT_EQ(unprotect(*resealed), plain);

    // The account file round trip through the real store.
    testing::TempDir dir;
    const std::vector<accounts::CloudAccount> list = {
        {accounts::CloudProvider::OneDrive, "bob", "access-secret", "refresh-secret", 1700000000}};
    accounts::save_accounts(list, dir.path(), store);
    EXPECT_EQ(accounts::load_accounts(dir.path(), store), list);
    const std::string on_disk = read_text(accounts::tokens_path(dir.path()));
    // Both tokens contain the word "secret", so one search shows that neither was written in the
    // clear.
    EXPECT_EQ(on_disk.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::cloud::keychain_aes
