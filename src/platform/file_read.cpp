#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrova::platform {

namespace {

class PosixFile final : public ReadableFile {
public:
    explicit PosixFile(int fd) : fd_(fd) {
        posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~PosixFile() override {
        // Whatever this pass brought into the cache goes again.
        posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd_);
    }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    long read(void* buf, size_t len) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buf, len);
            if (n >= 0) return static_cast<long>(n);
            if (errno != EINTR) return -errno;
        }
    }

    long read_at(void* buf, size_t len, uint64_t offset) override {
        for (;;) {
            const ssize_t n = ::pread(fd_, buf, len, static_cast<off_t>(offset));
            if (n >= 0) return static_cast<long>(n);
            if (errno != EINTR) return -errno;
        }
    }

private:
    int fd_;
};

class SystemFiles final : public FileOpener {
public:
    std::unique_ptr<ReadableFile> open(const std::string& path) override {
        // O_NONBLOCK only matters for a FIFO, which is refused below instead of waiting for a
        // writer; it has no effect on regular files.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return nullptr;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return nullptr;
        }
        // Back to ordinary blocking reads.
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        return std::make_unique<PosixFile>(fd);
    }

    std::optional<int64_t> modified_ns(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    }
};

}  // namespace

FileOpener& system_files() {
    static SystemFiles files;
    return files;
}

}  // namespace kestrova::platform
