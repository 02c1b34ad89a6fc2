// The floor for scan benchmarks: the system calls any scanner of a Linux tree must make, and
// nothing else.
//
//   floor_walk [--threads N] DIR      prints "size files dirs"
//
// Two threads (or N) share a stack of folder paths (mutex + condition variable). Each folder is opened
// by its full path, checked against the root's device (other file systems are not entered and
// not counted), listed with getdents64 into a 256 KiB per-thread buffer, and every regular file
// (or entry of unknown type) gets one statx relative to the open folder asking for the size
// only. size is the sum of regular files' apparent sizes; dirs counts DIR itself. Symbolic links
// are neither followed nor counted. No tree is built.

#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define MAX_THREADS 64
#define LIST_BUFFER (256 * 1024)
#define STATX_FLAGS (AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT)

typedef struct {
    uint64_t size, files, dirs;
} Totals;

typedef struct {
    char **items;
    size_t len, cap;
} PathList;

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
static PathList queue;
static size_t pending;  // folders queued or being listed
static dev_t root_dev;

static void push(PathList *l, char *path) {
    if (l->len == l->cap) {
        l->cap = l->cap ? l->cap * 2 : 256;
        l->items = realloc(l->items, l->cap * sizeof(char *));
        if (!l->items) abort();
    }
    l->items[l->len++] = path;
}

static char *join(const char *dir, size_t dir_len, const char *name) {
    size_t name_len = strlen(name);
    int slash = dir_len == 0 || dir[dir_len - 1] != '/';
    char *p = malloc(dir_len + slash + name_len + 1);
    if (!p) abort();
    memcpy(p, dir, dir_len);
    if (slash) p[dir_len] = '/';
    memcpy(p + dir_len + slash, name, name_len + 1);
    return p;
}

// Lists one folder; subfolders go to `found`.
static void list_folder(const char *path, char *buf, PathList *found, Totals *t) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != root_dev) {
        close(fd);
        return;
    }
    t->dirs++;
    const size_t path_len = strlen(path);
    for (;;) {
        ssize_t n = getdents64(fd, buf, LIST_BUFFER);
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
            struct dirent64 *e = (struct dirent64 *)(buf + off);
            off += e->d_reclen;
            const char *name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            struct statx sx;
            switch (e->d_type) {
            case DT_DIR:
                push(found, join(path, path_len, name));
                break;
            case DT_REG:
                if (statx(fd, name, STATX_FLAGS, STATX_SIZE, &sx) == 0) {
                    t->files++;
                    t->size += sx.stx_size;
                }
                break;
            case DT_UNKNOWN:
                if (statx(fd, name, STATX_FLAGS, STATX_TYPE | STATX_SIZE, &sx) != 0) break;
                if (S_ISREG(sx.stx_mode)) {
                    t->files++;
                    t->size += sx.stx_size;
                } else if (S_ISDIR(sx.stx_mode)) {
                    push(found, join(path, path_len, name));
                }
                break;
            default:
                break;
            }
        }
    }
    close(fd);
}

static void *worker(void *arg) {
    Totals local = {0}, *t = &local;  // written back once: no cache line shared per file
    char *buf = malloc(LIST_BUFFER);
    if (!buf) abort();
    PathList found = {0};
    for (;;) {
        pthread_mutex_lock(&lock);
        while (queue.len == 0 && pending > 0) pthread_cond_wait(&wake, &lock);
        if (queue.len == 0) {
            pthread_mutex_unlock(&lock);
            break;
        }
        char *path = queue.items[--queue.len];
        pthread_mutex_unlock(&lock);

        found.len = 0;
        list_folder(path, buf, &found, t);
        free(path);

        pthread_mutex_lock(&lock);
        for (size_t i = 0; i < found.len; i++) push(&queue, found.items[i]);
        pending += found.len;
        pending--;
        if (pending == 0 || found.len > 0) pthread_cond_broadcast(&wake);
        pthread_mutex_unlock(&lock);
    }
    free(found.items);
    free(buf);
    *(Totals *)arg = local;
    return NULL;
}

int main(int argc, char **argv) {
    int threads = 2;
    if (argc == 4 && strcmp(argv[1], "--threads") == 0) {
        threads = atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc != 2 || threads < 1 || threads > MAX_THREADS) {
        fputs("usage: floor_walk [--threads N] DIR\n", stderr);
        return 2;
    }
    struct stat st;
    if (stat(argv[1], &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "floor_walk: %s is not a readable folder\n", argv[1]);
        return 1;
    }
    root_dev = st.st_dev;
    char *root = strdup(argv[1]);
    if (!root) abort();
    push(&queue, root);
    pending = 1;

    pthread_t tid[MAX_THREADS];
    Totals totals[MAX_THREADS] = {{0}};
    for (int i = 0; i < threads; i++) {
        if (pthread_create(&tid[i], NULL, worker, &totals[i]) != 0) {
            perror("floor_walk: pthread_create");
            return 1;
        }
    }
    Totals sum = {0};
    for (int i = 0; i < threads; i++) {
        pthread_join(tid[i], NULL);
        sum.size += totals[i].size;
        sum.files += totals[i].files;
        sum.dirs += totals[i].dirs;
    }
    free(queue.items);
    printf("%llu %llu %llu\n", (unsigned long long)sum.size, (unsigned long long)sum.files,
           (unsigned long long)sum.dirs);
    return 0;
}
