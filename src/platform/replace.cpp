#include "platform/replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "platform/listing.h"

namespace kestrova::platform {

namespace {

constexpr std::string_view kTempMark = ".tmp-";
constexpr int kSuffixDigits = 16;
// Names are drawn at random, so a clash means someone plants names on purpose; give up after
// a while rather than loop for ever.
constexpr int kMaxAttempts = 64;

// Closes a descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now; 0 or the error number of close.
    int reset() {
        if (fd_ < 0) return 0;
        const int r = ::close(fd_);
        fd_ = -1;
        // Linux releases the descriptor even when close is interrupted.
        return r == 0 || errno == EINTR ? 0 : errno;
    }

  private:
    int fd_;
};

uint64_t random_suffix() {
    uint64_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof r)) return r;
    // No entropy yet (early boot): uniqueness is all the name needs, O_EXCL does the rest.
    static std::atomic<uint64_t> counter{0};
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return (static_cast<uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) << 20) ^
           static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 30);
}

std::string temporary_name(std::string_view base) {
    // "." + name + ".tmp-" + digits must still be a valid name when the target's is long.
    const size_t room = NAME_MAX - 1 - kTempMark.size() - kSuffixDigits;
    std::string name = ".";
    name.append(base.substr(0, room));
    name.append(kTempMark);
    static constexpr char hex[] = "0123456789abcdef";
    uint64_t r = random_suffix();
    for (int i = 0; i < kSuffixDigits; ++i, r >>= 4) name.push_back(hex[r & 0xF]);
    return name;
}

int write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;  // no progress and no reason: do not spin
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

// The file a save of path really replaces (see through_link).
std::string resolve_target(const std::string& path, bool through_link) {
    struct stat st {};
    if (!through_link || ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// Writes bytes to a fresh temporary file in dirfd and renames it over base; 0 or an error
// number. The temporary file never outlives a failure.
// fill writes the content to the descriptor; 0 or an error number.
int replace_in(int dirfd, const std::string& base, const std::function<int(int)>& fill,
               const ReplaceOptions& options, const TempNameSource& next_name) {
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < kMaxAttempts && fd < 0; ++attempt) {
        temp = next_name(base);
        do {
            fd = ::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          options.mode);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    Fd file(fd);

    int err = 0;
    if (options.keep_mode) {
        struct stat old {};
        if (::fstatat(dirfd, base.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(old.st_mode) && ::fchmod(file.get(), old.st_mode & 07777) != 0) {
            err = errno;
        }
    }
    if (err == 0) err = fill(file.get());
    // Flushed before the rename, so that a crash cannot put an empty file in place of a
    // complete one.
    if (err == 0 && ::fsync(file.get()) != 0) err = errno;
    if (const int closed = file.reset(); err == 0) err = closed;
    if (err == 0 && ::renameat(dirfd, temp.c_str(), dirfd, base.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlinkat(dirfd, temp.c_str(), 0);
        return err;
    }
    ::fsync(dirfd);  // makes the rename itself durable; the new content is in place either way
    return 0;
}

std::optional<std::string> replace_with(const std::string& path, const std::function<int(int)>& fill,
                                        const ReplaceOptions& options, const TempNameSource& next_name);

}  // namespace

std::optional<std::string> replace_file(const std::string& path, std::string_view bytes,
                                        const ReplaceOptions& options) {
    return replace_file(path, bytes, options, temporary_name);
}

std::optional<std::string> replace_file(const std::string& path, std::string_view bytes,
                                        const ReplaceOptions& options,
                                        const TempNameSource& next_name) {
    return replace_with(path, [bytes](int fd) { return write_all(fd, bytes); }, options, next_name);
}

std::optional<std::string> replace_file_streamed(const std::string& path, const ContentProducer& produce,
                                                 const ReplaceOptions& options) {
    const auto fill = [&produce](int fd) {
        int err = 0;
        const bool done = produce([fd, &err](std::string_view piece) {
            if (err == 0) err = write_all(fd, piece);
            return err == 0;
        });
        return err != 0 ? err : done ? 0 : ECANCELED;
    };
    return replace_with(path, fill, options, temporary_name);
}

namespace {

std::optional<std::string> replace_with(const std::string& path, const std::function<int(int)>& fill,
                                        const ReplaceOptions& options, const TempNameSource& next_name) {
    const std::string target = resolve_target(path, options.through_link);
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (target.empty()) return os_error_text(ENOENT);
    if (base.empty() || base == "." || base == "..") return os_error_text(EISDIR);

    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return os_error_text(errno);
    if (const int err = replace_in(dir.get(), base, fill, options, next_name); err != 0) {
        return os_error_text(err);
    }
    return std::nullopt;
}

}  // namespace

}  // namespace kestrova::platform
