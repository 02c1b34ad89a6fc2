/*
 * Starts a detached thread that names itself before running the body, so callers get no handle to
 * join.
 */
#include "core/runs/threads.h"

#include <pthread.h>

#include <thread>
#include <utility>

namespace kestrova::runs::threads {

std::error_code spawn_named(std::string name, std::function<void()> body) {
    // pthread_setname_np rejects longer names with ERANGE, which would leave the thread without
    // its own name.
    if (name.size() > 15) name.resize(15);
    try {
        std::thread([name = std::move(name), body = std::move(body)] {
            pthread_setname_np(pthread_self(), name.c_str());
            body();
        }).detach();
    } catch (const std::system_error& e) {
        return e.code();
    }
    return {};
}

}  // namespace kestrova::runs::threads
