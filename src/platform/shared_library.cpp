/*
 * Opens a library by its soname and looks up its functions, keeping the text of the first failure.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace kestrova::platform {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
    // RTLD_NOW binds the library's functions here, so an unresolvable one fails the load instead
    // of a later call.
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        error_ = soname_ + " could not be loaded: " + (e ? e : "not found");
    }
}

void* SharedLibrary::symbol(const char* name) {
    if (!handle_) return nullptr;
    void* p = dlsym(handle_, name);
    if (!p && error_.empty()) error_ = soname_ + " has no " + name + " (too old?)";
    return p;
}

}  // namespace kestrova::platform
