/*
 * Checks how cloud accounts become JSON text, how that text is sealed into the token file, and how
 * loading and updating treat that file. The first tests work on plain values and strings: provider
 * names, account identity, serializing and parsing. The rest share a fixture that gives each test
 * its own temporary directory and in-memory key store, then save through the code under test and
 * inspect the raw bytes on disk. A file can only be opened with the key it was sealed with, so
 * tests that need an unreadable file or a sealing failure bring in a second store. Several tests
 * depend on step order, because each step starts from the file the previous one left.
 */
#include "core/cloud/accounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <thread>

#include "support/temp_tree.h"

namespace kestrova::cloud::accounts {
namespace {

namespace fs = std::filesystem;
using keychain_aes::Bytes;
using keychain_aes::MemoryKeyStore;

// The two trailing fields default to absent, so a short call builds an account with no refresh
// token and no expiry. The braces fill the record by position, so the order here has to match the
// field order of CloudAccount.
CloudAccount account(CloudProvider p, std::string name, std::string access,
                     std::optional<std::string> refresh = std::nullopt,
                     std::optional<uint64_t> expires = std::nullopt) {
    return {p, std::move(name), std::move(access), std::move(refresh), expires};
}

// ANN and CY share a provider but not a name, and ANN carries both optional fields while CY
// carries neither. Several tests spell these values out again as JSON literals, so a change here
// must be repeated there.
const CloudAccount ANN = account(CloudProvider::Dropbox, "ann@example.com", "sl.ann-access",
                                 "ann-refresh", 1700000000);
const CloudAccount BOB = account(CloudProvider::OneDrive, "Bob", "bob-access", "bob-refresh", 5);
const CloudAccount CY = account(CloudProvider::Dropbox, "cy@example.com", "cy-access");
// The account name equals the provider's display name, which is why its title below reads "iCloud
// Drive (iCloud Drive)".
const CloudAccount ICLOUD = account(CloudProvider::ICloud, "iCloud Drive", "local");

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// GoogleTest builds a new fixture object for each test, so neither files nor keys carry over from
// one test to the next.
class AccountFiles : public ::testing::Test {
protected:
    std::string file() const { return tokens_path(dir_); }

    // Returns the raw bytes, sealed or not. A file that cannot be opened gives an empty string
    // rather than a failure, so a check that some text is absent proves little unless the file is
    // known to exist.
    std::string read() const {
        std::ifstream in(file(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Puts bytes in place without sealing them, which is how tests plant damaged or plaintext
    // files. The directory is created first because the fixture leaves it missing.
    void write(const std::string& bytes) const {
        fs::create_directories(dir_);
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
    }
    // The plaintext inside the file, opened with the test's key.
    std::optional<std::string> unsealed() {
        // Opens the seal directly instead of calling load_accounts, so the exact JSON text can be
        // compared and loading cannot rewrite the file on the way. Bytes that do not open under
        // the key in store_ give nullopt.
        const std::string sealed = read();
        const std::optional<Bytes> plain =
            keychain_aes::unprotect(Bytes(sealed.begin(), sealed.end()), store_);
        if (!plain) return std::nullopt;
        return text_of(*plain);
    }
    // Directory iteration has no defined order. The callers expect exactly one name, so no sorting
    // is needed; a test expecting several would have to sort.
    std::vector<std::string> names_in_dir() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        return names;
    }

    testing::TempDir tmp_;
    // Must stay below tmp_, since members are initialized in declaration order and this path is
    // built from it.
    const std::string dir_ = tmp_ / "config/Kestrova";  // not created yet
    // Keeps its key for the whole test once a save has created one, which lets later loads open
    // earlier files.
    MemoryKeyStore store_;
};

TEST(CloudProviders, NamesAndTitles) {
    const struct {
        CloudProvider p;
        const char* serialized;
        const char* display;
    } rows[] = {
        {CloudProvider::GoogleDrive, "GoogleDrive", "Google Drive"},
        {CloudProvider::Dropbox, "Dropbox", "Dropbox"},
        {CloudProvider::OneDrive, "OneDrive", "OneDrive"},
        {CloudProvider::ICloud, "ICloud", "iCloud Drive"},
    };
    // Both arrays are indexed together below, so a provider added without a row here stops the
    // test before the loop.
    ASSERT_EQ(std::size(rows), ALL_PROVIDERS.size());
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].serialized);
        EXPECT_EQ(ALL_PROVIDERS[i], rows[i].p);
        // The numeric value of a provider must equal its position in ALL_PROVIDERS, so reordering
        // the enum or the list alone fails here.
        EXPECT_EQ(static_cast<size_t>(rows[i].p), i);
        EXPECT_EQ(serialized_name(rows[i].p), rows[i].serialized);
        EXPECT_EQ(provider_display_name(rows[i].p), rows[i].display);
        EXPECT_EQ(provider_from_serialized(rows[i].serialized), rows[i].p);
    }
    // Near misses: matching is case-sensitive and takes neither display names nor shortened forms,
    // so "Google Drive" fails where "GoogleDrive" succeeds.
    for (const char* unknown : {"", "dropbox", "Google Drive", "iCloud", "Box"}) {
        EXPECT_EQ(provider_from_serialized(unknown), std::nullopt) << unknown;
    }
    EXPECT_EQ(account_title(ANN), "Dropbox (ann@example.com)");
    EXPECT_EQ(account_title(ICLOUD), "iCloud Drive (iCloud Drive)");
    // Identity is provider plus display name. A different access token still means the same
    // account, while a change to either identity field makes another one.
    EXPECT_TRUE(same_account(ANN, account(CloudProvider::Dropbox, "ann@example.com", "other")));
    EXPECT_FALSE(same_account(ANN, CY));
    EXPECT_FALSE(same_account(ANN, account(CloudProvider::OneDrive, "ann@example.com", "x")));
}

TEST(CloudAccountsText, CompactFormInKeyOrder) {
    EXPECT_EQ(serialize_accounts({}), "[]");
    // Absent optional fields are written as null, not left out, and the keys keep one fixed order.
    // The exact string matters because other tests compare file contents against it.
    EXPECT_EQ(serialize_accounts({ANN, ICLOUD}),
              R"([{"provider":"Dropbox","display_name":"ann@example.com","access_token":)"
              R"("sl.ann-access","refresh_token":"ann-refresh","expires_at":1700000000},)"
              R"({"provider":"ICloud","display_name":"iCloud Drive","access_token":"local",)"
              R"("refresh_token":null,"expires_at":null}])");
    // Non-ASCII text is kept as it is; a text JSON cannot hold is refused, not altered.
    EXPECT_EQ(serialize_accounts({account(CloudProvider::OneDrive, "Jörg \"J\"", "t")}),
              R"([{"provider":"OneDrive","display_name":"Jörg \"J\"","access_token":"t",)"
              R"("refresh_token":null,"expires_at":null}])");
    // The byte 0xFF cannot occur in UTF-8, so this one name makes the whole list unserializable.
    EXPECT_EQ(serialize_accounts({account(CloudProvider::OneDrive, "bad\xFF", "t")}),
              std::nullopt);
}

TEST(CloudAccountsText, ParseAcceptsAndRejects) {
    using List = std::vector<CloudAccount>;
    // An empty optional means the text was refused. It differs from List{}, which is a successful
    // parse of an array with no accounts.
    const std::optional<List> rejected;
    struct Case {
        const char* why;
        std::string text;
        std::optional<List> expected;
    };
    // The accepted texts come first, then the refused ones. The largest expiry is 2^64 - 1, which
    // fits neither a signed 64-bit integer nor a double exactly, so it has to be read as unsigned.
    // Optional fields may be missing or null, but a wrong type in one refuses the text, and a
    // single bad element refuses its valid neighbours too.
    const Case cases[] = {
        {"empty array", "[]", List{}},
        {"keys in another order, unknown keys skipped",
         R"([{"expires_at":5,"refresh_token":"bob-refresh","extra":[1],"access_token":"bob-access",)"
         R"("display_name":"Bob","provider":"OneDrive"}])",
         List{BOB}},
        {"missing refresh_token and expires_at read as absent",
         R"([{"provider":"Dropbox","display_name":"cy@example.com","access_token":"cy-access"}])",
         List{CY}},
        {"nulls read as absent",
         R"([{"provider":"Dropbox","display_name":"cy@example.com","access_token":"cy-access",)"
         R"("refresh_token":null,"expires_at":null}])",
         List{CY}},
        {"largest expiry",
         R"([{"provider":"ICloud","display_name":"iCloud Drive","access_token":"local",)"
         R"("expires_at":18446744073709551615}])",
         List{account(CloudProvider::ICloud, "iCloud Drive", "local", std::nullopt,
                      std::numeric_limits<uint64_t>::max())}},
        {"not JSON", "tokens", rejected},
        {"empty text", "", rejected},
        {"an object, not an array", R"({"provider":"Dropbox"})", rejected},
        {"an element that is not an object", R"([1])", rejected},
        {"no provider", R"([{"display_name":"a","access_token":"t"}])", rejected},
        {"no display_name", R"([{"provider":"Dropbox","access_token":"t"}])", rejected},
        {"no access_token", R"([{"provider":"Dropbox","display_name":"a"}])", rejected},
        {"access_token null", R"([{"provider":"Dropbox","display_name":"a","access_token":null}])",
         rejected},
        {"unknown provider", R"([{"provider":"Box","display_name":"a","access_token":"t"}])",
         rejected},
        {"one bad element spoils the file",
         R"([{"provider":"ICloud","display_name":"iCloud Drive","access_token":"local"},)"
         R"({"provider":"Box","display_name":"a","access_token":"t"}])",
         rejected},
        {"negative expiry",
         R"([{"provider":"Dropbox","display_name":"a","access_token":"t","expires_at":-1}])",
         rejected},
        {"fractional expiry",
         R"([{"provider":"Dropbox","display_name":"a","access_token":"t","expires_at":1.5}])",
         rejected},
        {"expiry as text",
         R"([{"provider":"Dropbox","display_name":"a","access_token":"t","expires_at":"5"}])",
         rejected},
        {"refresh token as a number",
         R"([{"provider":"Dropbox","display_name":"a","access_token":"t","refresh_token":1}])",
         rejected},
        {"text after the array", "[] []", rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parse_accounts(c.text), c.expected);
    }
}

TEST_F(AccountFiles, EmptyListIsSealedEmptyArray) {
    // The directory does not exist yet, so this also shows that saving creates it.
    save_accounts({}, dir_, store_);
    EXPECT_EQ(read().size(), 30u);  // 12 + len("[]") + 16
    EXPECT_EQ(unsealed(), "[]");
    EXPECT_TRUE(load_accounts(dir_, store_).empty());
}

TEST_F(AccountFiles, RoundTripsSealedNeverInTheClear) {
    // The last list holds an empty refresh token and an expiry of 0. Both must come back as
    // present values, since collapsing them to absent would break the equality check.
    const std::vector<CloudAccount> lists[] = {
        {ICLOUD},
        {ANN, BOB, CY, ICLOUD},  // two Dropbox accounts stay apart
        {account(CloudProvider::GoogleDrive, "Jörg", "g-access", "", 0)},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.size());
        save_accounts(list, dir_, store_);
        EXPECT_EQ(load_accounts(dir_, store_), list);
        const std::string sealed = read();
        // Sealing adds a fixed 28 bytes, so the file length follows from the JSON length: "[]"
        // gives 2 + 28 = 30.
        EXPECT_EQ(sealed.size(), 28 + serialize_accounts(list)->size());
        EXPECT_EQ(unsealed(), serialize_accounts(list));
        // Searches the raw file bytes, so a token left readable anywhere in them would be found.
        for (const CloudAccount& a : list) {
            EXPECT_EQ(sealed.find(a.access_token), std::string::npos);
        }
    }
    // Owner-only, and no temporary file left beside it.
    struct stat st {};
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permission bits, which must be read and
    // write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in_dir(), std::vector<std::string>{"cloud_tokens.json"});
}

// Sealed tokens go only where the application keeps them: a link at the file's name is
// replaced by the file, and whatever it pointed to stays as it was.
TEST_F(AccountFiles, LinkAtTheFileNameIsReplacedNotFollowed) {
    // The link has to be in place before the save, so the directory is made by hand here.
    fs::create_directories(dir_);
    const std::string victim = tmp_.file("victim");
    std::ofstream(victim, std::ios::binary) << "someone else's file";
    fs::create_symlink(victim, file());

    save_accounts({ANN}, dir_, store_);

    // symlink_status looks at the name itself. Plain status would follow a link and describe its
    // target instead.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file())));
    EXPECT_EQ(load_accounts(dir_, store_), std::vector<CloudAccount>{ANN});
    std::ifstream in(victim, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "someone else's file");
    EXPECT_EQ(names_in_dir(), std::vector<std::string>{"cloud_tokens.json"});
}

TEST_F(AccountFiles, UnreadableFilesLoadEmptyAndStayAsTheyAre) {
    save_accounts({ANN, BOB}, dir_, store_);
    const std::string good = read();
    std::string tampered_tag = good;
    // Flipping one bit of the last byte changes the 16 bytes that follow the text.
    tampered_tag.back() ^= 0x01;
    std::string tampered_text = good;
    // The text starts after 12 bytes, so index 20 is its ninth byte, well clear of both the
    // leading and the trailing part.
    tampered_text[20] ^= 0x01;

    // This store has no key yet, so saving with it creates a different one. The result is a
    // well-formed seal that store_ cannot open. It overwrites the file in dir_, which is why the
    // good bytes were copied first.
    MemoryKeyStore other;
    save_accounts({CY}, dir_, other);
    const std::string foreign = read();

    struct Case {
        const char* why;
        std::string bytes;
    };
    // The lengths sit on the boundary: 27 bytes is one short of the 28 that sealing adds, and 28
    // bytes leaves room for no text at all. The last two rows are not seals, so they also test the
    // plaintext path.
    const Case cases[] = {
        {"shorter than a seal", good.substr(0, 27)},
        {"cut seal", good.substr(0, good.size() - 1)},
        {"tag changed", tampered_tag},
        {"ciphertext changed", tampered_text},
        {"sealed under another key", foreign},
        {"28 zero bytes", std::string(28, '\0')},
        {"garbage", "not an account list"},
        {"plaintext that is not an account list", R"({"provider":"Dropbox"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        write(c.bytes);
        EXPECT_TRUE(load_accounts(dir_, store_).empty());
        // Loading must not delete or overwrite what it could not read, since the same bytes may
        // open later with the right key.
        EXPECT_EQ(read(), c.bytes);
    }

    SCOPED_TRACE("no file, or a folder in its place");
    // The file has to go before a directory can take its name.
    fs::remove(file());
    EXPECT_TRUE(load_accounts(dir_, store_).empty());
    fs::create_directory(file());
    EXPECT_TRUE(load_accounts(dir_, store_).empty());
}

TEST_F(AccountFiles, PlaintextFileIsReadThenRewrittenSealed) {
    // Neither element has a refresh token and the second has its keys in another order, so the
    // rewritten text below differs from this one even before sealing.
    const std::string plaintext =
        R"([{"provider":"OneDrive","display_name":"Bob","access_token":"bob-access",)"
        R"("expires_at":5},{"access_token":"local","display_name":"iCloud Drive",)"
        R"("provider":"ICloud"}])";
    write(plaintext);
    // The plaintext lacks Bob's refresh token, so the expected record is BOB with that field
    // cleared.
    CloudAccount bob = BOB;
    bob.refresh_token.reset();
    const std::vector<CloudAccount> expected = {bob, ICLOUD};
    EXPECT_EQ(load_accounts(dir_, store_), expected);

    // Rewritten sealed at once, with the missing refresh token written back as null.
    EXPECT_EQ(read().find("bob-access"), std::string::npos);
    EXPECT_EQ(unsealed(),
              R"([{"provider":"OneDrive","display_name":"Bob","access_token":"bob-access",)"
              R"("refresh_token":null,"expires_at":5},{"provider":"ICloud","display_name":)"
              R"("iCloud Drive","access_token":"local","refresh_token":null,"expires_at":null}])");
    // The second load reads the sealed file, showing that both forms give the same accounts.
    EXPECT_EQ(load_accounts(dir_, store_), expected);

    SCOPED_TRACE("an empty plaintext list is not rewritten");
    // The inner space tells the original apart from a rewrite, which would produce "[]" or sealed
    // bytes.
    write("[ ]");
    EXPECT_TRUE(load_accounts(dir_, store_).empty());
    EXPECT_EQ(read(), "[ ]");
}

TEST_F(AccountFiles, SealingFailureWritesNothingAndSaysSo) {
    const std::string expected_line =
        "[Kestrova] cloud token sealing failed \xE2\x80\x94 not persisting tokens in plaintext\n";
    // The three escaped bytes are an em dash in UTF-8. Comparing the constant with a literal pins
    // the wording, and the line feed is added when the line is printed.
    ASSERT_EQ(std::string(SEALING_FAILED_LINE) + "\n", expected_line);

    save_accounts({ANN}, dir_, store_);
    const std::string before = read();
    // The key is copied so that the failing store can hold the right one. The first case then
    // fails because the store cannot be read, not because the key is wrong.
    const Bytes key = *store_.key;

    // With drop_key set the store starts empty, so sealing needs a new key, and fail_put then
    // refuses to keep it. Sealing with a key that was not stored would leave a file nobody could
    // open.
    struct Case {
        const char* why;
        bool fail_get;
        bool fail_put;
        bool drop_key;
    };
    const Case cases[] = {
        {"the store cannot be read", true, false, false},
        {"the new key cannot be stored", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MemoryKeyStore store;
        if (!c.drop_key) store.key = key;
        store.fail_get = c.fail_get;
        store.fail_put = c.fail_put;
        ::testing::internal::CaptureStderr();
        save_accounts({ANN, BOB}, dir_, store);
        save_updated_token(CY, dir_, store);
        // Each of the two calls reports its own failure, so the line appears twice.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected_line + expected_line);
        // The earlier sealed file survives byte for byte, so a failed save costs the update but
        // not the accounts already stored.
        EXPECT_EQ(read(), before);
        EXPECT_EQ(store.puts, 0);
    }
    EXPECT_EQ(names_in_dir(), std::vector<std::string>{"cloud_tokens.json"});

    SCOPED_TRACE("a plaintext file that cannot be sealed is read and left in place");
    const std::string plaintext = *serialize_accounts({BOB});
    write(plaintext);
    MemoryKeyStore locked;
    locked.fail_get = true;
    ::testing::internal::CaptureStderr();
    // The accounts are still returned when the rewrite fails. The user stays signed in, one
    // warning is printed, and the plaintext stays as it was.
    EXPECT_EQ(load_accounts(dir_, locked), std::vector<CloudAccount>{BOB});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected_line);
    EXPECT_EQ(read(), plaintext);
}

TEST_F(AccountFiles, UpdatedTokenReplacesInPlaceOrAppends) {
    SCOPED_TRACE("no file yet");
    save_updated_token(ANN, dir_, store_);
    EXPECT_EQ(load_accounts(dir_, store_), std::vector<CloudAccount>{ANN});

    save_accounts({ANN, BOB, CY}, dir_, store_);
    // All five fields come from the given record, including absent ones.
    const CloudAccount renewed = account(CloudProvider::OneDrive, "Bob", "new-access");
    save_updated_token(renewed, dir_, store_);
    // The renewed record keeps index 1, between ANN and CY, so an update does not reorder the
    // list.
    EXPECT_EQ(load_accounts(dir_, store_), (std::vector<CloudAccount>{ANN, renewed, CY}));

    // Same name as BOB but another provider, hence another identity, so it is appended.
    const CloudAccount other_bob = account(CloudProvider::Dropbox, "Bob", "db-access", "r", 9);
    save_updated_token(other_bob, dir_, store_);
    EXPECT_EQ(load_accounts(dir_, store_),
              (std::vector<CloudAccount>{ANN, renewed, CY, other_bob}));

    SCOPED_TRACE("a file holding one identity twice keeps the first place only");
    // Written as plaintext to plant the duplicate directly. The update turns ANN, BOB, ANN into
    // ann2, BOB: the first match is replaced and the later one dropped.
    write(*serialize_accounts({ANN, BOB, ANN}));
    CloudAccount ann2 = ANN;
    ann2.access_token = "ann-new";
    save_updated_token(ann2, dir_, store_);
    EXPECT_EQ(load_accounts(dir_, store_), (std::vector<CloudAccount>{ann2, BOB}));
}

// An update reads the list, changes it and writes it back. If two threads read the same list, the
// later write would erase the other's account, so the whole sequence has to run as one step.
TEST_F(AccountFiles, ConcurrentUpdatesAreNotLost) {
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The loop counter is captured by value because it changes while the thread runs. Names
        // come from t * 5 + i, giving user0 to user19 with no repeats, so each update must add one
        // entry.
        threads.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                save_updated_token(account(CloudProvider::Dropbox,
                                           "user" + std::to_string(t * PER_THREAD + i), "tok"),
                                   dir_, store_);
            }
        });
    }
    // Every thread must finish before the count is taken, and a std::thread destroyed while
    // joinable ends the process.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(load_accounts(dir_, store_).size(), static_cast<size_t>(THREADS * PER_THREAD));
}

}  // namespace
}  // namespace kestrova::cloud::accounts
