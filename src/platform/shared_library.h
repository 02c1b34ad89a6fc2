#pragma once
// A system library opened when first needed instead of linked.
//
// Every linked library is loaded, relocated and partly paged in at every start, whether or not
// the run needs it. The libraries only the cloud drives, the update check, the keyring and the
// Trash use (libcurl with its TLS stack, libcrypto, libsecret, GIO) are opened through this
// class the first time one of those features runs, so a scan and the window's start never pay
// for them (see core/cloud/curl_api.h, core/cloud/crypto_api.h, platform/glib_api.h).
//
// The library is found the system's usual way (by its soname) and stays open for the life of
// the process: handles and callbacks it gives out may outlive any owner.

#include <string>

namespace kestrova::platform {

class SharedLibrary {
  public:
    explicit SharedLibrary(const char* soname);

    bool loaded() const { return handle_ != nullptr; }

    // Points out at the function called name; false when the library has none (or did not
    // load), and error() names the first symbol that was missing.
    template <typename F>
    bool resolve(const char* name, F& out) {
        out = reinterpret_cast<F>(symbol(name));
        return out != nullptr;
    }

    // Why loading or the first failed resolve failed; empty when nothing failed.
    const std::string& error() const { return error_; }

  private:
    void* symbol(const char* name);

    void* handle_ = nullptr;
    std::string soname_;
    std::string error_;
};

// A table of functions resolved from one library once, or why it could not be had. Each
// loader fills one and keeps it in a function-local static (thread-safe once).
template <typename Api>
struct LoadedApi {
    Api api{};
    bool ok = false;
    std::string why;

    // The table, or nullptr with *why_out (when given) set.
    const Api* get(std::string* why_out) const {
        if (ok) return &api;
        if (why_out) *why_out = why;
        return nullptr;
    }
};

}  // namespace kestrova::platform
