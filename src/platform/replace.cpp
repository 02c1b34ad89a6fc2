#include "platform/replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "platform/listing.h"

namespace kestrova::platform {

namespace {

constexpr std::string_view kTempMark = ".tmp-";
constexpr int kSuffixDigits = 16;
// Names are drawn at random, so a clash means someone plants names on purpose; give up after
// a while rather than loop for ever.
constexpr int kMaxAttempts = 64;
constexpr char kHexDigits[] = "0123456789abcdef";
// Listing buffer of the search for leftovers; a folder larger than one batch takes several.
constexpr size_t kLeftoverListingBytes = 32 * 1024;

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

// "." + name + ".tmp-": what every temporary name drawn for the target base starts with.
std::string temporary_prefix(std::string_view base) {
    // The whole name, digits included, must still be a valid name when the target's is long.
    const size_t room = NAME_MAX - 1 - kTempMark.size() - kSuffixDigits;
    std::string prefix = ".";
    prefix.append(base.substr(0, room));
    prefix.append(kTempMark);
    return prefix;
}

std::string temporary_name(std::string_view base) {
    std::string name = temporary_prefix(base);
    uint64_t r = random_suffix();
    for (int i = 0; i < kSuffixDigits; ++i, r >>= 4) name.push_back(kHexDigits[r & 0xF]);
    return name;
}

// Whether name is one that temporary_name can draw for the target whose prefix it is.
bool is_temporary_name(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kSuffixDigits || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// When this process started, on the wall clock: the kernel's start time in clock ticks since
// boot (/proc/self/stat, field 22), placed on the wall clock through the boot-time clock. It
// errs early, by up to a tick, never late. None when /proc cannot tell.
std::optional<timespec> read_process_start() {
    Fd stat_file(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
    if (!stat_file.valid()) return std::nullopt;
    char buf[2048];
    size_t len = 0;
    while (len < sizeof buf - 1) {
        const ssize_t n = ::read(stat_file.get(), buf + len, sizeof buf - 1 - len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += static_cast<size_t>(n);
    }
    buf[len] = '\0';
    // The command name in parentheses may hold spaces and parentheses itself: the fields
    // that follow it start after the last ')', with the third field of the line.
    const char* p = std::strrchr(buf, ')');
    if (p == nullptr) return std::nullopt;
    ++p;
    for (int field = 3; field <= 22; ++field) {
        while (*p == ' ') ++p;
        if (field == 22) break;
        while (*p != ' ' && *p != '\0') ++p;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long ticks = std::strtoull(p, &end, 10);
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (end == p || errno != 0 || hz <= 0) return std::nullopt;

    // The wall clock is read first, so that the time between the two reads moves the result
    // earlier rather than later.
    timespec real{}, boot{};
    if (::clock_gettime(CLOCK_REALTIME, &real) != 0 ||
        ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) {
        return std::nullopt;
    }
    constexpr int64_t kNs = 1'000'000'000;
    const auto uhz = static_cast<unsigned long long>(hz);
    const int64_t started_after_boot = static_cast<int64_t>(ticks / uhz) * kNs +
                                       static_cast<int64_t>((ticks % uhz) * kNs / uhz);
    const int64_t since_start = (boot.tv_sec * kNs + boot.tv_nsec) - started_after_boot;
    if (since_start < 0) return std::nullopt;
    timespec start{real.tv_sec - since_start / kNs, real.tv_nsec - since_start % kNs};
    if (start.tv_nsec < 0) {
        start.tv_nsec += kNs;
        --start.tv_sec;
    }
    return start;
}

// Read once. A child forked later keeps its parent's time, which is still before its own
// start.
const std::optional<timespec>& process_start() {
    static const std::optional<timespec> start = read_process_start();
    return start;
}

// What a temporary file of ours that nobody has written since this process started looks
// like: a regular file with no other name, owned by the user running this process.
bool looks_left_over(const struct stat& st, const timespec& started) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
           earlier(st.st_mtim, started);
}

// Removes the entry name of dirfd, already known to bear a temporary name of the target,
// when it is provably a temporary file of ours whose writer is gone. Every check is made on
// what is opened, never by following a link.
void remove_if_abandoned(int dirfd, const char* name, const timespec& started) {
    struct stat listed {};
    if (::fstatat(dirfd, name, &listed, AT_SYMLINK_NOFOLLOW) != 0 ||
        !looks_left_over(listed, started)) {
        return;
    }
    // Non-blocking: the entry may have been swapped for a FIFO since, and a lease must not
    // hold the save up.
    Fd file(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !same_file(opened, listed)) return;
    // A writer holds this lock from creating its file until the rename or removal; the
    // kernel dropped the lock of one that died. Held here until the file is gone.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
    struct stat locked {};
    if (::fstat(file.get(), &locked) != 0 || !looks_left_over(locked, started)) return;
    // The name may have been given to another entry since it was opened: checked again as
    // close to the removal as the system allows.
    struct stat named {};
    if (::fstatat(dirfd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(named, locked)) {
        return;
    }
    ::unlinkat(dirfd, name, 0);
}

// Removes from the folder dirfd the temporary files that earlier saves of base left when
// their process died before the rename or removal (killed, crashed, the power lost). One
// listing; a file whose proof fails is left as it is, and nothing here fails the save.
void remove_abandoned_temporaries(int dirfd, std::string_view base) {
    const std::optional<timespec>& started = process_start();
    if (!started) return;
    DirHandle dir;
    if (dir.open_at(dirfd, ".") != 0) return;
    const std::unique_ptr<char[]> buf(new (std::nothrow) char[kLeftoverListingBytes]);
    if (!buf) return;
    const std::string prefix = temporary_prefix(base);
    // Collected first, so that removing does not disturb the listing.
    std::vector<std::string> candidates;
    for (long n; (n = dir.read_batch(buf.get(), kLeftoverListingBytes)) > 0;) {
        for_each_entry(buf.get(), n, [&](const RawEntry& e) {
            if (is_temporary_name(e.name, prefix)) candidates.emplace_back(e.name);
        });
    }
    for (const std::string& name : candidates) {
        remove_if_abandoned(dir.fd(), name.c_str(), *started);
    }
}

// Locks the temporary file fd, just created at name in dirfd, for as long as a descriptor of
// it stays open: so cleaners in other processes know it is being written. False when the
// name is lost to such a cleaner, which may have taken the file in the instant between the
// creation and the lock: another name must be drawn.
bool lock_new_temporary(int dirfd, const std::string& name, int fd) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Without locks on this file system no cleaner can prove the file abandoned either.
        if (errno != EWOULDBLOCK) return true;
        // A cleaner holds it already and may be about to remove it; the name is given up.
        struct stat named {};
        if (::fstatat(dirfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(named, mine)) {
            ::unlinkat(dirfd, name.c_str(), 0);
        }
        return false;
    }
    struct stat named {};
    return ::fstatat(dirfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(named, mine);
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
        if (fd >= 0 && !lock_new_temporary(dirfd, temp, fd)) {
            ::close(fd);
            fd = -1;
        }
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
    // The lock lives as long as a descriptor of the file: a duplicate keeps it on through the
    // rename (or the removal), so the finished file never looks abandoned, while closing the
    // first still reports what only close reports (a deferred write error over NFS).
    const Fd lock(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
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
    remove_abandoned_temporaries(dir.get(), base);
    if (const int err = replace_in(dir.get(), base, fill, options, next_name); err != 0) {
        return os_error_text(err);
    }
    return std::nullopt;
}

}  // namespace

}  // namespace kestrova::platform
