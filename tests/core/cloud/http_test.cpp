// The shared client against a server on 127.0.0.1.
#include "core/cloud/http.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/cloud/curl_api.h"
#include "core/scanner/fs.h"
#include "support/fake_server.h"

namespace kestrova::cloud::http {
namespace {

// Each test gets its own server, since the test framework builds a new fixture object per test.
// The routes are registered before start() and mostly echo parts of the request, so a test can
// read from the answer what the client really sent.
class HttpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& s = fake_.server();
        // The bar keeps both halves apart even when one is empty: a request without the
        // Authorization header and with q=there is answered "|there".
        s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Authorization") + "|" + req.get_param_value("q"),
                            "text/plain");
        });
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
        });
        s.Delete("/item", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        s.Get("/denied", [](const httplib::Request&, httplib::Response& res) {
            res.status = 401;
            res.set_content("{\"error\":\"expired\"}", "application/json");
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo?q=there"); });
        // The caller picks the body size with n, which must be a number because std::stoul throws
        // otherwise.
        s.Get("/big", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "application/octet-stream");
        });
        // A fatal failure here keeps the test body from running against a server that is not up.
        ASSERT_TRUE(fake_.start());
    }
    test::FakeServer fake_;
};

TEST_F(HttpTest, SendsMethodsHeadersAndBodies) {
    // No method is given, so GET is the default. The server decodes %20 once, so "a b" coming back
    // shows that the client did not escape the percent sign again.
    Outcome get = send({.url = fake_.base() + "/echo?q=a%20b", .headers = {bearer("tok")}});
    ASSERT_TRUE(get.response);
    EXPECT_EQ(get.response->status, 200);
    EXPECT_EQ(get.response->body, "Bearer tok|a b");

    // The explicit length 3 is needed: built from the literal alone, the string would end at the
    // zero byte and hold only "a".
    std::string body("a\0b", 3);  // bodies are bytes, not C strings
    Outcome post = send({.method = "POST", .url = fake_.base() + "/echo",
                         .headers = {{"Content-Type", "application/json"}}, .body = body});
    ASSERT_TRUE(post.response);
    EXPECT_EQ(post.response->body, "application/json|" + body);

    // A 204 carries no body, and api_result still has to count it as success.
    Outcome del = send({.method = "DELETE", .url = fake_.base() + "/item"});
    ASSERT_TRUE(del.response);
    EXPECT_EQ(del.response->status, 204);
    EXPECT_TRUE(api_result(del).ok());
}

TEST_F(HttpTest, FollowsRedirects) {
    Outcome o = send({.url = fake_.base() + "/moved"});
    ASSERT_TRUE(o.response);
    EXPECT_EQ(o.response->body, "|there");
}

// An error status still arrives as a response, while a transport failure leaves response empty and
// puts the reason in error. api_result turns both into an error text; failure_text gives nullopt
// when the request succeeded.
TEST_F(HttpTest, ErrorStatusesAndTransportFailuresBecomeTexts) {
    Outcome denied = send({.url = fake_.base() + "/denied"});
    auto r = api_result(denied);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "HTTP 401: {\"error\":\"expired\"}");
    EXPECT_EQ(failure_text(denied), "HTTP 401: {\"error\":\"expired\"}");
    EXPECT_EQ(failure_text(send({.url = fake_.base() + "/echo"})), std::nullopt);

    fake_.stop();  // nothing listens on the port any more
    Outcome refused = send({.url = fake_.base() + "/echo"});
    EXPECT_FALSE(refused.response);
    EXPECT_FALSE(refused.error.empty());
    auto t = api_result(refused);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error(), refused.error);

    EXPECT_FALSE(send({.url = "ftp://127.0.0.1/x"}).response);  // only http and https
}

// The first two cases pin the boundary: 10 bytes under a cap of 10 arrive whole and unmarked, 11
// bytes keep 10 and set truncated. So truncated means that more was served than kept, not that the
// cap was reached, and read_body still succeeds on a cut body.
TEST_F(HttpTest, BodiesStopOneBytePastTheLimit) {
    struct Case {
        size_t served, cap;
        size_t kept;
        bool truncated;
    } cases[] = {{10, 10, 10, false}, {11, 10, 10, true}, {100000, 4096, 4096, true}, {0, 10, 0, false}};
    for (const auto& c : cases) {
        Outcome o = send({.url = fake_.base() + "/big?n=" + std::to_string(c.served), .max_body = c.cap});
        ASSERT_TRUE(o.response) << o.error;
        auto body = read_body(*o.response);
        ASSERT_TRUE(body.ok());
        EXPECT_EQ(body.value().size(), c.kept) << c.served;
        EXPECT_EQ(o.response->truncated, c.truncated) << c.served;
    }
}

TEST(HttpOrigin, SameSchemeHostAndPortOnly) {
    struct Case {
        const char* url;
        const char* base;
        bool same;
    } cases[] = {
        {"https://graph.microsoft.com/v1.0/me?x=1", "https://graph.microsoft.com", true},
        {"https://graph.microsoft.com:443/v1.0", "https://graph.microsoft.com", true},
        {"https://GRAPH.microsoft.com/v1.0", "https://graph.microsoft.com", false},
        {"http://graph.microsoft.com/v1.0", "https://graph.microsoft.com", false},
        {"https://graph.microsoft.com.evil.example/v1.0", "https://graph.microsoft.com", false},
        {"https://graph.microsoft.com@evil.example/v1.0", "https://graph.microsoft.com", false},
        {"https://graph.microsoft.com:8443/v1.0", "https://graph.microsoft.com", false},
        {"http://127.0.0.1:4000/x", "http://127.0.0.1:4000", true},
        {"http://localhost:4000/x", "http://127.0.0.1:4000", false},
        {"not a url", "https://graph.microsoft.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_origin(c.url, c.base), c.same) << c.url;
}

// The vector has its full size before the threads start and each thread writes only its own slot,
// so no lock is needed.
TEST_F(HttpTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
    std::vector<std::thread> threads;
    std::vector<std::string> got(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 20; ++k) {
                Outcome o = send({.url = fake_.base() + "/echo?q=" + std::to_string(i), .headers = {bearer("t")}});
                got[i] = o.response ? o.response->body : o.error;
                // Stopping at the first wrong answer leaves it in the slot for the check after the
                // join; a later good answer would overwrite it.
                if (got[i] != "Bearer t|" + std::to_string(i)) return;
            }
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], "Bearer t|" + std::to_string(i));
}

// Linux lists the files mapped into the process here. The leading slash in the argument ties the
// match to the start of a file name, and a version suffix such as ".4" still matches.
bool is_mapped(const char* library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos) return true;
    return false;
}

bool any_optional_library_mapped() {
    return is_mapped("/libcurl.so") || is_mapped("/libsecret-1.so") || is_mapped("/libgio-2.0.so");
}

bool curl_is_mapped() { return is_mapped("/libcurl.so"); }

// A scan must not pay for libcurl (and the thirty libraries behind it), libsecret or GIO: the
// first request opens libcurl. Run in a fresh process (the other tests here have loaded them).
TEST(CurlApi, OpenedByTheFirstRequestNotBefore) {
    // In this style the child runs the test program anew instead of only forking, so it does not
    // inherit libraries that earlier tests loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells which step failed: 1 a library was mapped at the start, 2 the scan
    // failed, 3 the scan mapped a library, 4 the request did not fail as expected, 5 libcurl was
    // not open after it. The empty pattern accepts whatever the child prints.
    EXPECT_EXIT(
        {
            if (any_optional_library_mapped()) std::_Exit(1);
            const std::string dir = ::testing::TempDir() + "curl-probe";
            std::filesystem::create_directories(dir + "/sub");
            if (!scanner::fs::scan_root_frac(dir, {}, {}, {}).ok()) std::_Exit(2);
            if (any_optional_library_mapped()) std::_Exit(3);
            const Outcome o = send({.url = "http://127.0.0.1:1/"});
            if (o.response || o.error.empty()) std::_Exit(4);  // nothing listens on port 1
            std::_Exit(curl_is_mapped() && curl_api() != nullptr ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrova::cloud::http
