// A cloud provider on 127.0.0.1 for tests of the real cloud client code: every service of
// http::Endpoints points at it, every request is recorded, and each "METHOD /path" answers
// with the reply a test set for it (else 200 with "{}"); a route given several replies answers
// with them in turn and repeats the last.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/cloud/http.h"
#include "support/fake_server.h"

namespace kestrova::test {

struct RecordedRequest {
    std::string method;
    std::string path;    // decoded, without the query
    std::string target;  // as sent
    std::string body;
    std::string authorization;
    std::string content_type;
    std::string api_arg;  // Dropbox-API-Arg
};

class FakeProvider {
  public:
    FakeProvider() {
        const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back({req.method, req.path, req.target, req.body,
                                 req.get_header_value("Authorization"), req.get_header_value("Content-Type"),
                                 req.get_header_value("Dropbox-API-Arg")});
            auto it = replies_.find(req.method + " " + req.path);
            if (it == replies_.end()) {
                res.set_content("{}", "application/json");
                return;
            }
            auto& queue = it->second;
            res.status = queue.front().first;
            res.set_content(queue.front().second, "application/json");
            if (queue.size() > 1) queue.pop_front();
        };
        auto& s = server_.server();
        s.Get(".*", handle);
        s.Post(".*", handle);
        s.Delete(".*", handle);
    }

    bool start() { return server_.start(); }
    void stop() { server_.stop(); }

    void reply(const std::string& method_and_path, int status, std::string body) {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_[method_and_path] = {{status, std::move(body)}};
    }
    void replies(const std::string& method_and_path, std::vector<std::pair<int, std::string>> in_turn) {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_[method_and_path] = {in_turn.begin(), in_turn.end()};
    }
    std::vector<RecordedRequest> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // The requests made to "METHOD /path".
    std::vector<RecordedRequest> requests_to(const std::string& method_and_path) {
        std::vector<RecordedRequest> found;
        for (auto& r : requests()) {
            if (r.method + " " + r.path == method_and_path) found.push_back(r);
        }
        return found;
    }

    cloud::http::Endpoints endpoints() const {
        const std::string b = server_.base();
        return {b, b, b, b, b, b, b, b, b, b, b};
    }

  private:
    FakeServer server_;
    std::mutex mutex_;
    std::map<std::string, std::deque<std::pair<int, std::string>>> replies_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace kestrova::test
