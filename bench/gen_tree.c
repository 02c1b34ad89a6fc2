// Generates a deterministic, realistic-looking tree for scan benchmarks.
//
//   gen_tree DIR [--files N] [--seed S] [--threads T] [--shape home|deep|wide]
//
// The shape is planned up front from the seed (folder depths, how many files each folder
// holds), then built by worker threads. Every folder draws its names and sizes from its own
// generator seeded by (seed, folder number), so the result does not depend on thread timing.
// Files are sparse: they get their size from ftruncate and own no data blocks.
//
// Shapes (--shape), so a scanner is measured on more than one kind of tree:
// - home (the default), roughly what a developer's home looks like, below;
// - deep: narrow chains of folders up to 40 levels, about 4 files each, no huge folders;
// - wide: at most 3 levels, folders of about a hundred files and many huge ones (one per
//   20,000 files, up to 256 of them holding up to half of all files).
//
// The home shape:
// - files per folder mostly 1-30 (log-normal), a few hundreds-to-thousands, and a few huge
//   folders of 20,000-50,000 numbered files (caches, mail, photo dumps);
// - subfolders attached preferentially, so a few folders have many subfolders;
// - depth up to 12;
// - sizes log-normal around a few KiB with a Pareto tail reaching into GiB;
// - repeated names (index.js, README.md, __init__.py...), numbered series, random names;
// - a few symbolic links (to folders, to files, dangling), which scanners must not follow;
// - a handful of folders with exactly 7 and exactly 8 entries.
// No folder name carries a bundle extension (.app, .framework...), so every scanner sees the
// same files and folders.
//
// Prints "files=F dirs=D symlinks=L bytes=B" (dirs counts DIR itself).

#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define NONE UINT32_MAX
#define MAX_DEPTH_LIMIT 40
#define MAX_BIG 256

enum { KIND_NORMAL, KIND_BIG, KIND_EXACT };

typedef struct {
    uint32_t parent;
    uint32_t first_child;
    uint32_t next_sibling;
    uint32_t files;
    uint16_t links;
    uint8_t depth;
    uint8_t kind;
} Folder;

typedef struct {
    uint64_t state;
} Rng;

// splitmix64: tiny, fast and good enough for shapes and names.
static uint64_t rng_next(Rng *r) {
    uint64_t z = (r->state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

static double rng_unit(Rng *r) { return (double)(rng_next(r) >> 11) * 0x1.0p-53; }

static uint64_t rng_below(Rng *r, uint64_t n) { return n ? rng_next(r) % n : 0; }

static double rng_normal(Rng *r) {
    double u = rng_unit(r);
    if (u < 1e-300) u = 1e-300;
    return sqrt(-2.0 * log(u)) * cos(6.283185307179586 * rng_unit(r));
}

typedef struct {
    const char *name;
    int max_depth;
    double depth_weight[MAX_DEPTH_LIMIT + 1];  // share of the folders at each depth
    double files_per_folder;                   // sets how many folders there are
    uint32_t files_per_big;                    // one huge folder per this many files; 0: none
    uint32_t big_min, big_span;                // a huge folder's files: min + [0, span]
    uint32_t big_cap_divisor;                  // huge folders hold at most files / divisor
    int preferential;                          // parents with children get more children
    double log_files;                          // log-normal centre of an ordinary folder's files
} Shape;

static const Shape shapes[] = {
    {"home", 12,
     {0, 0.0004, 0.003, 0.012, 0.035, 0.075, 0.125, 0.165, 0.18, 0.16, 0.12, 0.075, 0.05},
     8, 250000, 20000, 30000, 4, 1, 1.5},
    {"deep", 40,
     {0, 0.001, 0.002, 0.004, 0.008, 0.012, 0.016, 0.02, 0.024, 0.026, 0.028, 0.028, 0.028,
      0.028, 0.028, 0.028, 0.028, 0.028, 0.028, 0.028, 0.028, 0.028, 0.028, 0.028, 0.028,
      0.028, 0.028, 0.028, 0.028, 0.028, 0.028, 0.028, 0.028, 0.028, 0.028, 0.028, 0.028,
      0.028, 0.028, 0.028, 0.028},
     4, 0, 0, 0, 1, 0, 0.8},
    {"wide", 3, {0, 0.02, 0.25, 0.73}, 120, 20000, 5000, 45000, 2, 1, 4.3},
};

static Folder *folders;
static uint32_t folder_count;
static uint64_t seed;
static const Shape *shape = &shapes[0];

static void die(const char *what, const char *path) {
    fprintf(stderr, "gen_tree: %s %s: %s\n", what, path ? path : "", strerror(errno));
    exit(1);
}

static void *xmalloc(size_t n) {
    void *p = malloc(n);
    if (!p) {
        fputs("gen_tree: out of memory\n", stderr);
        exit(1);
    }
    return p;
}

// ---------------------------------------------------------------------------------------------
// Plan

static uint32_t pick_folder(Rng *g, int min_depth, int max_depth, int leaf_only) {
    for (;;) {
        uint32_t id = 1 + (uint32_t)rng_below(g, folder_count - 1);
        Folder *f = &folders[id];
        if (f->kind != KIND_NORMAL || f->depth < min_depth || f->depth > max_depth) continue;
        if (leaf_only && f->first_child != NONE) continue;
        return id;
    }
}

static void plan(uint64_t files) {
    Rng g = {seed};

    // A handful of folders with exactly 7 and 8 files (and nothing else): the edge between
    // inline and parallel processing in a scanner.
    const uint32_t exact_each = files >= 1000 ? 4 : 0;
    const uint64_t exact_files = exact_each * (7 + 8);

    const uint32_t per_big = shape->files_per_big;
    uint32_t big_count = per_big && files >= 50000 ? (uint32_t)((files + per_big / 2) / per_big) : 0;
    if (per_big && files >= 50000 && big_count == 0) big_count = 1;
    uint64_t big_sizes[MAX_BIG];
    if (big_count > MAX_BIG) big_count = MAX_BIG;
    uint64_t big_total = 0;
    for (uint32_t i = 0; i < big_count; i++) {
        uint64_t n = shape->big_min + rng_below(&g, shape->big_span + 1);
        uint64_t cap = files / (shape->big_cap_divisor * big_count);
        big_sizes[i] = n < cap ? n : cap;
        big_total += big_sizes[i];
    }
    const uint64_t rest = files - exact_files - big_total;

    // Home: about 8 files per ordinary folder on average, like real home folders.
    uint64_t wanted = (uint64_t)((double)rest / shape->files_per_folder) + big_count +
                      2 * exact_each + 16;
    const int max_depth = shape->max_depth;
    uint32_t per_depth[MAX_DEPTH_LIMIT + 1] = {1};
    uint64_t total = 1;
    for (int d = 1; d <= max_depth; d++) {
        long long n = llround(shape->depth_weight[d] * (double)wanted);
        per_depth[d] = n < 1 ? 1 : (uint32_t)n;
        total += per_depth[d];
    }
    folder_count = (uint32_t)total;
    folders = xmalloc(sizeof(Folder) * folder_count);
    folders[0] = (Folder){NONE, NONE, NONE, 0, 0, 0, KIND_NORMAL};

    // Level by level; a parent is drawn from a list holding every folder of the level above
    // once plus once more per child it already has (preferential attachment), which gives the
    // heavy tail of subfolder counts. Without it (deep) parents are drawn evenly: narrow chains.
    uint32_t *slots = xmalloc(sizeof(uint32_t) * (folder_count * 2 + 1));
    uint32_t level_begin = 0, level_end = 1, next = 1;
    for (int d = 1; d <= max_depth; d++) {
        uint32_t slot_count = 0;
        for (uint32_t p = level_begin; p < level_end; p++) slots[slot_count++] = p;
        for (uint32_t i = 0; i < per_depth[d]; i++) {
            uint32_t parent = slots[rng_below(&g, slot_count)];
            if (shape->preferential) slots[slot_count++] = parent;
            folders[next] = (Folder){parent, NONE, folders[parent].first_child, 0, 0,
                                     (uint8_t)d, KIND_NORMAL};
            folders[parent].first_child = next;
            next++;
        }
        level_begin = level_end;
        level_end = next;
    }
    free(slots);

    for (uint32_t i = 0; i < big_count; i++) {
        uint32_t id = pick_folder(&g, 2, max_depth < 8 ? max_depth : 8, 0);
        folders[id].kind = KIND_BIG;
        folders[id].files = (uint32_t)big_sizes[i];
    }
    for (uint32_t i = 0; i < 2 * exact_each; i++) {
        uint32_t id = pick_folder(&g, 2, max_depth, 1);
        folders[id].kind = KIND_EXACT;
        folders[id].files = i < exact_each ? 7 : 8;
    }

    // Weights for the ordinary folders, then scaled to hand out exactly `rest` files.
    double *weight = xmalloc(sizeof(double) * folder_count);
    double weight_sum = 0;
    uint32_t weighted = 0;
    for (uint32_t id = 0; id < folder_count; id++) {
        Folder *f = &folders[id];
        double w = 0;
        if (f->kind == KIND_NORMAL) {
            double u = rng_unit(&g);
            if (f->first_child != NONE && u < 0.25) {
                w = 0;  // a folder holding only folders
            } else if (u > 0.985) {
                w = 0;  // an empty folder
            } else if (u < 0.008) {
                w = fmin(100.0 * pow(rng_unit(&g) + 1e-9, -1.0), 5000.0);
            } else {
                w = fmin(exp(shape->log_files + 1.0 * rng_normal(&g)), 2000.0);
            }
        }
        weight[id] = w;
        weight_sum += w;
        if (w > 0) weighted++;
    }
    uint64_t handed = 0;
    const double scale = weight_sum > 0 ? (double)rest / weight_sum : 0;
    for (uint32_t id = 0; id < folder_count; id++) {
        if (weight[id] <= 0) continue;
        uint64_t n = (uint64_t)(weight[id] * scale + rng_unit(&g));
        folders[id].files = (uint32_t)n;
        handed += n;
    }
    if (weighted == 0) {
        folders[0].files += (uint32_t)rest;  // tiny trees
        handed = rest;
    }
    while (handed < rest) {
        uint32_t id = (uint32_t)rng_below(&g, folder_count);
        if (weight[id] > 0) {
            folders[id].files++;
            handed++;
        }
    }
    while (handed > rest) {
        uint32_t id = (uint32_t)rng_below(&g, folder_count);
        if (weight[id] > 0 && folders[id].files > 0) {
            folders[id].files--;
            handed--;
        }
    }
    free(weight);

    const uint64_t link_count = 3 + files / 25000;
    for (uint64_t i = 0; i < link_count; i++) {
        uint32_t id = (uint32_t)rng_below(&g, folder_count);
        if (folders[id].kind == KIND_EXACT) continue;
        folders[id].links++;
    }
}

// ---------------------------------------------------------------------------------------------
// Names and sizes

static const char *const common_files[] = {
    "index.js", "README.md", "__init__.py", "package.json", "Makefile", ".gitignore",
    "LICENSE", "index.d.ts", "CHANGELOG.md", "main.c", "utils.py", "setup.py",
    "CMakeLists.txt", "config.json", "style.css", "index.html", "Cargo.toml", "mod.rs",
    "lib.rs", "main.go", "go.mod", "test.js", "package-lock.json", ".npmignore",
    "tsconfig.json", "pom.xml", "build.gradle", "Dockerfile", ".editorconfig", "types.ts",
    "util.js", "helpers.py", "conftest.py", "manifest.json", "Thumbs.db", ".DS_Store",
    "desktop.ini", "main.cpp", "app.py", "models.py", "views.py", "__main__.py",
    "settings.py", "Résumé.pdf", "写真.jpg", "Übersicht.xlsx"};
#define COMMON_FILE_COUNT (sizeof(common_files) / sizeof(common_files[0]))

static const char *const common_dirs[] = {
    "src", "lib", "test", "tests", "docs", "build", "include", "node_modules", ".git",
    "objects", "refs", "assets", "images", "vendor", "dist", "__pycache__", "bin", "scripts",
    "config", "utils", "components", "static", "templates", "data", ".cache", "logs", "tmp",
    "res", "examples", "fixtures", "modules", "packages", "core", "common", "internal", "pkg",
    "cmd", "api", "models", "views", "public", "styles", "fonts", "locale", "out", "target",
    "debug", "release", "obj", "Documents", "Downloads", "Pictures", "Music", "Videos",
    "Projects", "backup", "archive", "old", "misc", "share", "icons", "themes"};
#define COMMON_DIR_COUNT (sizeof(common_dirs) / sizeof(common_dirs[0]))

static const char *const series_patterns[] = {
    "%06u.dat", "%06u.log", "IMG_%04u.JPG", "part-%05u.parquet", "chunk-%u.bin",
    "frame%05u.png", "%u.txt", "msg%06u.eml"};
#define SERIES_COUNT (sizeof(series_patterns) / sizeof(series_patterns[0]))

static const char *const extensions[] = {
    ".txt", ".c", ".h", ".py", ".js", ".json", ".md", ".o", ".so", ".png", ".jpg", ".pdf",
    ".zip", ".tar.gz", ".mp4", ".iso", "", ".html", ".css", ".rs", ".go", ".java", ".class",
    ".xml", ".yml", ".tmp", ".bak", ".sqlite", ".wav", ".mkv"};
#define EXTENSION_COUNT (sizeof(extensions) / sizeof(extensions[0]))

static void random_name(Rng *r, char *out, int with_extension) {
    static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789_-";
    int len = 5 + (int)rng_below(r, 10);
    out[0] = chars[rng_below(r, 26)];
    for (int i = 1; i < len; i++) out[i] = chars[rng_below(r, sizeof(chars) - 1)];
    out[len] = 0;
    if (with_extension) strcat(out, extensions[rng_below(r, EXTENSION_COUNT)]);
}

// Skewed pick: the first names of a list come up far more often than the last.
static uint64_t skewed(Rng *r, uint64_t n) {
    double u = rng_unit(r);
    return (uint64_t)(u * u * (double)n);
}

typedef struct {
    Rng rng;
    const char *series;
    unsigned series_next;
    unsigned dir_next;
    int big;
} NameState;

static void file_name(NameState *s, char *out) {
    double u = rng_unit(&s->rng);
    if (s->big ? u < 0.85 : (u >= 0.40 && u < 0.62)) {
        snprintf(out, 64, s->series, s->series_next++);
    } else if (!s->big && u < 0.40) {
        strcpy(out, common_files[skewed(&s->rng, COMMON_FILE_COUNT)]);
    } else {
        random_name(&s->rng, out, 1);
    }
}

static void dir_name(NameState *s, char *out, uint32_t siblings) {
    double u = rng_unit(&s->rng);
    if (siblings > 40 && u < 0.6) {
        snprintf(out, 64, "%02x", s->dir_next++ & 0xff);  // like .git/objects
    } else if (u < 0.55) {
        strcpy(out, common_dirs[skewed(&s->rng, COMMON_DIR_COUNT)]);
    } else if (u < 0.65) {
        snprintf(out, 64, "v%u.%u.%u", (unsigned)rng_below(&s->rng, 5),
                 (unsigned)rng_below(&s->rng, 20), (unsigned)rng_below(&s->rng, 10));
    } else {
        random_name(&s->rng, out, 0);
    }
}

static uint64_t file_size(Rng *r) {
    double u = rng_unit(r);
    if (u < 0.04) return 0;
    if (u < 0.047) {
        // Pareto tail from 1 MiB: a few files reach GiB.
        double s = 1048576.0 * pow(rng_unit(r) + 1e-12, -1.0 / 0.9);
        return (uint64_t)fmin(s, 64.0 * 1073741824.0);
    }
    double s = exp(8.0 + 2.0 * rng_normal(r));
    return (uint64_t)fmin(s, 1073741824.0);
}

// ---------------------------------------------------------------------------------------------
// Build

typedef struct {
    uint32_t id;
    char *path;
} Job;

typedef struct {
    uint64_t files, dirs, links, bytes;
} Counts;

static pthread_mutex_t queue_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t queue_cond = PTHREAD_COND_INITIALIZER;
static Job *queue;
static size_t queue_len;
static size_t pending;  // jobs queued or being worked on

static char *join(const char *dir, const char *name) {
    size_t a = strlen(dir), b = strlen(name);
    char *p = xmalloc(a + b + 2);
    memcpy(p, dir, a);
    p[a] = '/';
    memcpy(p + a + 1, name, b + 1);
    return p;
}

static void build_folder(uint32_t id, const char *path, Counts *c, Job **kids, size_t *kid_len) {
    const Folder *f = &folders[id];
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) die("open", path);

    NameState s = {{seed ^ ((uint64_t)id + 1) * 0xD1B54A32D192ED03ull}, NULL, 0, 0,
                   f->kind == KIND_BIG};
    s.series = series_patterns[rng_below(&s.rng, SERIES_COUNT)];
    s.series_next = (unsigned)rng_below(&s.rng, 1000);

    uint32_t dirs_left = 0;
    for (uint32_t k = f->first_child; k != NONE; k = folders[k].next_sibling) dirs_left++;
    const uint32_t siblings = dirs_left;
    uint32_t files_left = f->files, links_left = f->links;
    uint32_t child = f->first_child;
    char name[128];

    // Interleave files, folders and links in a seeded order.
    while (files_left + dirs_left + links_left) {
        uint64_t pick = rng_below(&s.rng, files_left + dirs_left + links_left);
        if (pick < files_left) {
            files_left--;
            uint64_t size = file_size(&s.rng);
            file_name(&s, name);
            int ffd;
            while ((ffd = openat(fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) < 0) {
                if (errno != EEXIST) die("create", name);
                random_name(&s.rng, name, 1);
            }
            if (size && ftruncate(ffd, (off_t)size) != 0) die("ftruncate", name);
            close(ffd);
            c->files++;
            c->bytes += size;
        } else if (pick < (uint64_t)files_left + dirs_left) {
            dirs_left--;
            dir_name(&s, name, siblings);
            while (mkdirat(fd, name, 0755) != 0) {
                if (errno != EEXIST) die("mkdir", name);
                random_name(&s.rng, name, 0);
            }
            (*kids)[(*kid_len)++] = (Job){child, join(path, name)};
            child = folders[child].next_sibling;
            c->dirs++;
        } else {
            links_left--;
            static const char *const targets[] = {"..", "../..", ".", "README.md",
                                                  "no-such-target", "../src"};
            static const char *const link_names[] = {"latest", "current", "lib64", "link"};
            const char *target = targets[rng_below(&s.rng, 6)];
            strcpy(name, link_names[rng_below(&s.rng, 4)]);
            while (symlinkat(target, fd, name) != 0) {
                if (errno != EEXIST) die("symlink", name);
                random_name(&s.rng, name, 0);
            }
            c->links++;
        }
    }
    close(fd);
}

static void *worker(void *arg) {
    Counts *c = arg;
    size_t kid_cap = 1024;
    Job *kids = xmalloc(sizeof(Job) * kid_cap);
    for (;;) {
        pthread_mutex_lock(&queue_lock);
        while (queue_len == 0 && pending > 0) pthread_cond_wait(&queue_cond, &queue_lock);
        if (queue_len == 0) {
            pthread_mutex_unlock(&queue_lock);
            break;
        }
        Job job = queue[--queue_len];
        pthread_mutex_unlock(&queue_lock);

        uint32_t n = 0;
        for (uint32_t k = folders[job.id].first_child; k != NONE; k = folders[k].next_sibling) n++;
        if (n > kid_cap) {
            kid_cap = n;
            free(kids);
            kids = xmalloc(sizeof(Job) * kid_cap);
        }
        size_t kid_len = 0;
        build_folder(job.id, job.path, c, &kids, &kid_len);
        free(job.path);

        pthread_mutex_lock(&queue_lock);
        memcpy(queue + queue_len, kids, sizeof(Job) * kid_len);  // queue sized for all folders
        queue_len += kid_len;
        pending += kid_len;
        pending--;
        if (pending == 0 || kid_len > 0) pthread_cond_broadcast(&queue_cond);
        pthread_mutex_unlock(&queue_lock);
    }
    free(kids);
    return NULL;
}

static void usage(void) {
    fputs("usage: gen_tree DIR [--files N] [--seed S] [--threads T] [--shape home|deep|wide]\n"
          "Creates DIR (which must not exist or be empty) holding N files (default 1000000).\n",
          stderr);
    exit(2);
}

int main(int argc, char **argv) {
    const char *dir = NULL;
    uint64_t files = 1000000;
    int threads = 2;
    seed = 1;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--files") && i + 1 < argc) {
            files = strtoull(argv[++i], NULL, 10);
        } else if (!strcmp(argv[i], "--seed") && i + 1 < argc) {
            seed = strtoull(argv[++i], NULL, 10);
        } else if (!strcmp(argv[i], "--shape") && i + 1 < argc) {
            const char *want = argv[++i];
            shape = NULL;
            for (size_t k = 0; k < sizeof(shapes) / sizeof(shapes[0]); k++)
                if (!strcmp(shapes[k].name, want)) shape = &shapes[k];
            if (!shape) usage();
        } else if (!strcmp(argv[i], "--threads") && i + 1 < argc) {
            threads = atoi(argv[++i]);
        } else if (argv[i][0] == '-' || dir) {
            usage();
        } else {
            dir = argv[i];
        }
    }
    if (!dir || threads < 1 || threads > 64 || files > 100000000) usage();

    if (mkdir(dir, 0755) != 0) {
        if (errno != EEXIST) die("mkdir", dir);
        DIR *d = opendir(dir);
        if (!d) die("open", dir);
        struct dirent *e;
        while ((e = readdir(d)))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) {
                fprintf(stderr, "gen_tree: %s is not empty\n", dir);
                return 1;
            }
        closedir(d);
    }

    plan(files);

    queue = xmalloc(sizeof(Job) * folder_count);
    queue[0] = (Job){0, strdup(dir)};
    queue_len = pending = 1;
    pthread_t tid[64];
    Counts counts[64] = {{0}};
    for (int t = 0; t < threads; t++)
        if (pthread_create(&tid[t], NULL, worker, &counts[t]) != 0) die("pthread_create", NULL);
    Counts total = {0, 1, 0, 0};  // the root folder
    for (int t = 0; t < threads; t++) {
        pthread_join(tid[t], NULL);
        total.files += counts[t].files;
        total.dirs += counts[t].dirs;
        total.links += counts[t].links;
        total.bytes += counts[t].bytes;
    }
    printf("files=%llu dirs=%llu symlinks=%llu bytes=%llu\n", (unsigned long long)total.files,
           (unsigned long long)total.dirs, (unsigned long long)total.links,
           (unsigned long long)total.bytes);
    return 0;
}
