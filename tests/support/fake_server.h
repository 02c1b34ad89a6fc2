// A web server on 127.0.0.1 (any free port) for tests that run real client code: handlers are
// registered on server() before start(); the server stops when the object goes away.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace kestrova::test {

class FakeServer {
  public:
    // One request per connection: the client's pooled connections would otherwise hold the
    // server's threads until their keep-alive time-out when it stops.
    FakeServer() { server_.set_keep_alive_max_count(1); }
    ~FakeServer() { stop(); }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    httplib::Server& server() { return server_; }

    // Binds and starts serving; false when no port could be bound.
    bool start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return false;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    void stop() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
};

}  // namespace kestrova::test
