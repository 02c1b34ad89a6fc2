#include "platform/file_read.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/descriptors.h"
#include "platform/long_path.h"

namespace kestrova::platform {

namespace {

// --- Faults of mapped reads ------------------------------------------------------------------
//
// A file truncated while mapped makes the pages behind its new end raise SIGBUS. A read in
// place registers the range it is reading with its thread; the handler jumps back out of the
// read when the faulting address lies in that range, and passes every other SIGBUS on to the
// handler installed before it (the crash log's, or the default action).

struct FaultGuard {
    sigjmp_buf jump;
    uintptr_t begin;
    uintptr_t end;
};

// Read in the handler: initial-exec keeps the access free of any allocation.
__attribute__((tls_model("initial-exec"))) thread_local FaultGuard* volatile t_guard = nullptr;

std::mutex g_install_mutex;
struct sigaction g_previous {};

void restore_default_and_raise(int sig, const siginfo_t* info) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // A fault meets the default action when the instruction runs again on return; a signal
    // that was sent has to be raised again.
    if (info == nullptr || info->si_code <= 0) raise(sig);
}

void pass_on(int sig, siginfo_t* info, void* context) {
    const struct sigaction prev = g_previous;
    const bool has_function = (prev.sa_flags & SA_SIGINFO) != 0
                                  ? prev.sa_sigaction != nullptr
                                  : prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN;
    if (!has_function) {
        if ((prev.sa_flags & SA_SIGINFO) == 0 && prev.sa_handler == SIG_IGN && (info == nullptr || info->si_code <= 0)) {
            return;  // a sent SIGBUS that was being ignored
        }
        restore_default_and_raise(sig, info);
        return;
    }
    // Run it as the kernel would have: with its mask, and reset first if it asked for that.
    sigset_t mask = prev.sa_mask;
    if ((prev.sa_flags & SA_NODEFER) == 0) sigaddset(&mask, sig);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    if ((prev.sa_flags & SA_RESETHAND) != 0) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(sig, &dfl, nullptr);
    }
    if ((prev.sa_flags & SA_SIGINFO) != 0) {
        prev.sa_sigaction(sig, info, context);
    } else {
        prev.sa_handler(sig);
    }
}

void on_sigbus(int sig, siginfo_t* info, void* context) {
    FaultGuard* const guard = t_guard;
    if (guard != nullptr && info != nullptr && info->si_code > 0) {
        const auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
        if (addr >= guard->begin && addr < guard->end) siglongjmp(guard->jump, 1);
    }
    pass_on(sig, info, context);
}

// Installs on_sigbus unless it is the current handler: someone may have installed theirs since
// (a crash log, say), and theirs then becomes the one passed on to. (One that passes SIGBUS on
// to its own predecessor, this handler, would then bounce a fault neither takes until the stack
// overflows: that fault was fatal anyway.)
bool ensure_fault_handler() {
    const auto is_ours = [](const struct sigaction& a) {
        return (a.sa_flags & SA_SIGINFO) != 0 && a.sa_sigaction == on_sigbus;
    };
    struct sigaction current {};
    if (sigaction(SIGBUS, nullptr, &current) != 0) return false;
    if (is_ours(current)) return true;
    std::lock_guard lock(g_install_mutex);
    if (sigaction(SIGBUS, nullptr, &current) != 0) return false;
    if (is_ours(current)) return true;
    g_previous = current;
    struct sigaction mine {};
    mine.sa_sigaction = on_sigbus;
    // SA_NODEFER leaves the signal mask alone, so jumping out of the handler needs no mask
    // to be restored (sigsetjmp without saving it).
    mine.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&mine.sa_mask);
    return sigaction(SIGBUS, &mine, nullptr) == 0;
}

// Feeds [data, data + len) to sink; false when those pages faulted (the file shrank).
bool feed_guarded(ByteSink& sink, const unsigned char* data, size_t len) {
    FaultGuard guard;
    guard.begin = reinterpret_cast<uintptr_t>(data);
    guard.end = guard.begin + len;
    if (sigsetjmp(guard.jump, 0) != 0) {
        t_guard = nullptr;
        return false;
    }
    t_guard = &guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    sink.consume(data, len);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_guard = nullptr;
    return true;
}

// How much of a mapped window is hashed before its pages are unmapped again. A mapped page
// counts in the process's resident size until it is unmapped, so with whole windows each
// hashing thread held up to a window of them (23 threads: 150 MiB of a 170 MiB peak); from
// 64 KiB pieces (one fault-around) on the time grows, from 256 KiB up it measured the same.
constexpr size_t MAPPED_PIECE = size_t{256} << 10;

// Feeds the mapped [data, data + len) to sink a piece at a time, each piece's pages unmapped
// from the process (not dropped from the cache: the mapping is private and never written) once
// it is hashed; false when those pages faulted (the file shrank).
bool feed_released(ByteSink& sink, unsigned char* data, size_t len) {
    for (size_t done = 0; done < len;) {
        const size_t n = std::min(MAPPED_PIECE, len - done);
        if (!feed_guarded(sink, data + done, n)) return false;
        ::madvise(data + done, n, MADV_DONTNEED);
        done += n;
    }
    return true;
}

// Whether every page of the fresh mapping [map, map + len) is in the page cache. Pages that are
// not are better read with pread, whose readahead keeps the disk busier than page faults do.
// (For a file the process may neither write nor own, the system only tells about pages mapped
// already: none, so such files are always copied.)
bool all_cached(void* map, size_t len) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    thread_local std::vector<unsigned char> resident;
    resident.resize((len + page - 1) / page);
    if (::mincore(map, len, resident.data()) != 0) return false;
    return std::all_of(resident.begin(), resident.end(), [](unsigned char c) { return (c & 1) != 0; });
}

// The parts of a file one handle has read, so that closing drops those from the cache and
// leaves the rest of a file that others keep cached alone: sampling 24 KiB of a large file must
// not evict the other megabytes (the full hash that may follow would read them from the disk
// again).
class ReadExtents {
public:
    // n bytes (n > 0) read at offset.
    void add(uint64_t offset, uint64_t n) {
        if (count_ > 0 && spans_[count_ - 1].end == offset) {
            spans_[count_ - 1].end = offset + n;
        } else if (count_ < spans_.size()) {
            spans_[count_++] = {offset, offset + n};
        } else {
            all_ = true;
        }
    }
    // A read at offset found the end of the file (or failed): everything from there on counts
    // as read, so a file that grew behind its expected end goes too.
    void add_to_end(uint64_t offset) {
        if (count_ > 0 && spans_[count_ - 1].end == offset) {
            spans_[count_ - 1].end = TO_END;
        } else if (count_ < spans_.size()) {
            spans_[count_++] = {offset, TO_END};
        } else {
            all_ = true;
        }
    }

    // Everything from the first part noted on counts as read, to the end of the file.
    void extend_first_to_end() {
        if (count_ == 0) return;
        spans_[0].end = TO_END;
        count_ = 1;
    }

    void drop_from_cache(int fd) const {
        if (all_) {
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            return;
        }
        for (size_t i = 0; i < count_; ++i) {
            const Span& s = spans_[i];
            // Whole folios only are dropped, and a first read brings in up to four times its
            // length ahead: widen each part to cover both.
            const uint64_t begin = s.begin / GRANULE * GRANULE;
            if (s.end == TO_END) {
                posix_fadvise(fd, static_cast<off_t>(begin), 0, POSIX_FADV_DONTNEED);
                continue;
            }
            const uint64_t ahead = s.end + 4 * (s.end - s.begin);
            const uint64_t end = (ahead + GRANULE - 1) / GRANULE * GRANULE;
            posix_fadvise(fd, static_cast<off_t>(begin), static_cast<off_t>(end - begin), POSIX_FADV_DONTNEED);
        }
    }

private:
    static constexpr uint64_t TO_END = UINT64_MAX;
    static constexpr uint64_t GRANULE = 65536;
    struct Span {
        uint64_t begin;
        uint64_t end;  // TO_END: up to the end of the file
    };
    std::array<Span, 4> spans_{};
    size_t count_ = 0;
    bool all_ = false;  // more parts than fit: drop the whole file
};

// Reads that drop again the pages they bring into the cache (and leave pages that were cached
// alone): Linux 6.14's RWF_DONTCACHE, which the C library's headers may not name yet. A read
// without waiting for the disk is not always free of bringing pages in: it starts the disk read
// of what is missing, and under load that read may finish before the call looks again and
// returns the data as if it had been cached; only the kernel knows, so it is asked to drop them.
constexpr int UNCACHED_READ = 0x80;

// The last device whose file system (or kernel) refused such reads: its next files go without
// the flag at once, instead of one refused read each.
std::atomic<uint64_t> g_plain_device{UINT64_MAX};

class PosixFile final : public ReadableFile {
public:
    // fd was opened with O_NONBLOCK, which stays on until the first read that has to wait for
    // the disk: most files are read from the cache alone and need neither that change nor the
    // read-ahead advice, each a system call per file.
    PosixFile(int fd, int64_t modified_ns, FileId id, uint64_t length)
        : fd_(fd), modified_ns_(modified_ns), id_(id), length_(length),
          uncached_(g_plain_device.load(std::memory_order_relaxed) == id.device ? 0 : UNCACHED_READ) {}
    ~PosixFile() override {
        // Whatever this handle brought into the cache goes again; what was cached before stays.
        // Uncached reads have dropped what they brought in themselves. Without them, the parts
        // read go, widened for read-ahead: that guess also takes pages that were cached before
        // whenever a read that could not wait failed on a cached page that was briefly busy.
        if (uncached_ == 0) read_.drop_from_cache(fd_);
        ::close(fd_);
        note_closed();
    }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    long read(void* buf, size_t len) override {
        const long n = read_part(buf, len, position_, Access::Sequential);
        if (n > 0) position_ += static_cast<uint64_t>(n);
        return n;
    }

    // Reads at chosen offsets are samples: a few blocks scattered over the file.
    long read_at(void* buf, size_t len, uint64_t offset) override {
        return read_part(buf, len, offset, Access::Scattered);
    }

    bool read_whole(uint64_t expected_len, ByteSink& sink, std::span<unsigned char> buffer) override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return ReadableFile::read_whole(expected_len, sink, buffer);
        if (static_cast<uint64_t>(st.st_size) != expected_len) return false;
        // Read-ahead of the reads that go to the disk brings in pages that later reads then
        // find cached: from the first such read on, the file counts as read to its end.
        struct ToEnd {
            ReadExtents& read;
            ~ToEnd() { read.extend_first_to_end(); }
        } to_end{read_};
        // Read in place only while the file is cached: once a window had to be copied from the
        // disk, what later windows find cached is mostly that copy's read-ahead, which only
        // reads (not mappings) drop again.
        bool can_map = ensure_fault_handler();
        for (uint64_t done = 0; done < expected_len;) {
            const size_t len = static_cast<size_t>(std::min<uint64_t>(WHOLE_READ_WINDOW, expected_len - done));
            bool fed = false;
            if (can_map) {
                void* const map = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd_, static_cast<off_t>(done));
                if (map != MAP_FAILED) {
                    const bool cached = all_cached(map, len);
                    bool whole = true;
                    if (cached) {
                        ::madvise(map, len, MADV_SEQUENTIAL);
                        whole = feed_released(sink, static_cast<unsigned char*>(map), len);
                    }
                    ::munmap(map, len);
                    if (!whole) return false;
                    fed = cached;
                }
            }
            if (!fed) {
                if (!copy(done, len, sink, buffer)) return false;
                can_map = can_map && !waits_;
            }
            done += len;
        }
        // A file that shrank within its last page, or grew, faults nowhere: its length tells.
        return ::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) == expected_len;
    }

    std::optional<int64_t> modified_ns() const override { return modified_ns_; }
    std::optional<FileId> id() const override { return id_; }
    std::optional<uint64_t> length() const override { return length_; }

private:
    enum class Access { Sequential, Scattered };

    long read_part(void* buf, size_t len, uint64_t offset, Access access) {
        // Samples bring in only their own pages: with read-ahead, pages beyond a sample are
        // read after the read returns (a miss of the cache-only read starts that too), and a
        // page still being read when the file is closed cannot be dropped, so it stays cached.
        // Advised before the first read, whether the cache holds the file or not.
        if (access == Access::Scattered && !scattered_) {
            scattered_ = true;
            posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
        }
        if (const long n = read_cached(buf, len, offset); n >= 0) return n;
        prepare_to_wait();
        iovec v{buf, len};
        const long n = retry([&] { return preadv(v, offset, 0); });
        note(offset, len, n);
        return n;
    }

    // One read at offset with flags and, unless a refusal says this file system has none,
    // the uncached-read flag.
    ssize_t preadv(iovec& v, uint64_t offset, int flags) {
        for (;;) {
            const ssize_t n = ::preadv2(fd_, &v, 1, static_cast<off_t>(offset), flags | uncached_);
            if (n >= 0 || errno != EOPNOTSUPP || uncached_ == 0) return n;
            uncached_ = 0;
            g_plain_device.store(id_.device, std::memory_order_relaxed);
        }
    }

    // Before the first read that may wait: back to ordinary blocking reads (of the flags
    // F_SETFL sets, only O_NONBLOCK was asked for, so clearing them all needs no F_GETFL
    // first), and a file that is not sampled advised as read once, front to back.
    void prepare_to_wait() {
        if (waits_) return;
        waits_ = true;
        ::fcntl(fd_, F_SETFL, 0);
        if (!scattered_) posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    template <typename Call>
    static long retry(Call call) {
        for (;;) {
            const ssize_t n = call();
            if (n >= 0) return static_cast<long>(n);
            if (errno != EINTR) return -errno;
        }
    }

    // Reads what the page cache holds of [offset, offset + len) without waiting for the disk
    // (and so without bringing anything in): the count read, up to the first page that is not
    // cached (0 at the end of the file), or -1 when nothing could be read that way.
    long read_cached(void* buf, size_t len, uint64_t offset) {
        if (!nowait_ || len == 0) return -1;
        iovec v{buf, len};
        for (;;) {
            const ssize_t n = preadv(v, offset, RWF_NOWAIT);
            if (n >= 0) return static_cast<long>(n);
            if (errno == EINTR) continue;
            // EAGAIN: not cached. Anything else (a file system without such reads, say): the
            // ordinary reads say what it is, and this handle stops trying.
            if (errno != EAGAIN) nowait_ = false;
            return -1;
        }
    }

    // Feeds [offset, offset + len) to sink through buffer; false when the file ends or fails
    // first.
    bool copy(uint64_t offset, uint64_t len, ByteSink& sink, std::span<unsigned char> buffer) {
        if (buffer.empty()) return false;
        while (len > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), len));
            for (size_t got = 0; got < want;) {
                const long n =
                    read_part(buffer.data() + got, want - got, offset + got, Access::Sequential);
                if (n <= 0) return false;
                got += static_cast<size_t>(n);
            }
            sink.consume(buffer.data(), want);
            offset += want;
            len -= want;
        }
        return true;
    }

    void note(uint64_t offset, size_t len, long n) {
        if (n > 0) read_.add(offset, static_cast<uint64_t>(n));
        if (len > 0 && n <= 0) read_.add_to_end(n == 0 ? offset : 0);
    }

    int fd_;
    int64_t modified_ns_;
    FileId id_;
    uint64_t length_;
    uint64_t position_ = 0;
    bool nowait_ = true;
    bool waits_ = false;      // prepare_to_wait has run
    bool scattered_ = false;  // advised as read at random, for samples
    int uncached_;            // UNCACHED_READ, or 0 where reads refused it
    ReadExtents read_;
};

class SystemFolder final : public OpenFolder {
public:
    explicit SystemFolder(int fd) : fd(fd) {}
    ~SystemFolder() override {
        ::close(fd);
        note_closed();
    }
    SystemFolder(const SystemFolder&) = delete;
    SystemFolder& operator=(const SystemFolder&) = delete;
    const int fd;
};

// O_NONBLOCK only matters for a FIFO, which is refused instead of waiting for a writer; regular
// files read as usual (PosixFile clears it before any read that has to wait).
constexpr int OPEN_FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The open file fd (or -errno) as a ReadableFile; none, with fd closed, unless it is a regular
// file.
OpenedFile adopt(int fd) {
    if (fd < 0) return {nullptr, -fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        note_closed();
        return {};
    }
    return {std::make_unique<PosixFile>(
        fd, static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
        FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)},
        static_cast<uint64_t>(st.st_size))};
}

class SystemFiles final : public FileOpener {
public:
    OpenedFile open(const std::string& path) override {
        return adopt(open_waiting([&] { return open_path(path.c_str(), path.size(), OPEN_FLAGS); }));
    }

    std::unique_ptr<OpenFolder> open_folder(const std::string& path) override {
        const int fd = open_path(path.c_str(), path.size(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        return std::make_unique<SystemFolder>(fd);
    }

    OpenedFile open_in(const OpenFolder* folder, std::string_view name, const std::string& path) override {
        const auto* const mine = dynamic_cast<const SystemFolder*>(folder);
        if (mine == nullptr || name.empty() || name.size() >= path.size() ||
            !path.ends_with(name) || path[path.size() - name.size() - 1] != '/') {
            return open(path);
        }
        // The name as the NUL-terminated tail of path.
        const char* const last = path.c_str() + (path.size() - name.size());
        return adopt(open_waiting([&] {
            const int fd = ::openat(mine->fd, last, OPEN_FLAGS);
            return fd < 0 ? -errno : fd;
        }));
    }
};

}  // namespace

bool ReadableFile::read_whole(uint64_t expected_len, ByteSink& sink, std::span<unsigned char> buffer) {
    if (buffer.empty()) return false;
    uint64_t total = 0;
    for (;;) {
        size_t got = 0;
        while (got < buffer.size()) {
            const long n = read(buffer.data() + got, buffer.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got == 0) break;
        sink.consume(buffer.data(), got);
        total += got;
    }
    return total == expected_len;
}

std::unique_ptr<OpenFolder> FileOpener::open_folder(const std::string&) { return nullptr; }

OpenedFile FileOpener::open_in(const OpenFolder*, std::string_view, const std::string& path) {
    return open(path);
}

FileOpener& system_files() {
    static SystemFiles files;
    return files;
}

}  // namespace kestrova::platform
