#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>

#include "platform/listing.h"

namespace kestrova::cli::output {

namespace {

int g_error = 0;
bool g_reported = false;

// The cookie's write: all of it to descriptor 1, or the first failure remembered.
ssize_t write_out(void*, const char* buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(STDOUT_FILENO, buf + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (g_error == 0) g_error = errno;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

// std::cout's buffer: hands everything to stdout, so that printf and << keep their order.
class StdoutBuf : public std::streambuf {
  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        return std::fputc(traits_type::to_char_type(c), stdout) == EOF ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), stdout));
    }
    int sync() override { return std::fflush(stdout) == 0 ? 0 : -1; }
};

}  // namespace

void install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    cookie_io_functions_t io{};
    io.write = write_out;
    FILE* checked = ::fopencookie(nullptr, "w", io);
    if (checked == nullptr) return;  // stdout stays as it is: unchecked, but working
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    std::setvbuf(checked, nullptr, terminal ? _IOLBF : _IOFBF, BUFSIZ);
    std::fflush(stdout);
    // The C library lets stdout be set like any variable; std::cout kept the old FILE, so it
    // gets a buffer of its own that writes to the new one.
    stdout = checked;
    // Never destroyed: the standard library flushes std::cout once more after every static
    // object of the program has gone.
    static StdoutBuf* const buffer = new StdoutBuf;
    std::cout.rdbuf(buffer);
}

int error() { return g_error; }

void mark_reported() { g_reported = true; }

int finish(int status) {
    std::cout.flush();
    std::fflush(stdout);
    if (g_error == 0) return status;
    if (!g_reported) {
        std::cerr << "kestrova-cli: could not write the output: "
                  << platform::os_error_text(g_error) << "\n";
        g_reported = true;
    }
    return 1;
}

}  // namespace kestrova::cli::output
