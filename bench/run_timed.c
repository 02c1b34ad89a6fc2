// Stand-in for GNU time where /usr/bin/time is missing:
//
//   run_timed OUTFILE COMMAND [ARGS...]
//
// runs COMMAND and writes "elapsed_seconds peak_rss_kib" to OUTFILE (like /usr/bin/time -f
// '%e %M' -o OUTFILE). Exits with the command's status (128 + signal if it was killed).

#define _GNU_SOURCE
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 3) {
        fputs("usage: run_timed OUTFILE COMMAND [ARGS...]\n", stderr);
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) {
        perror("run_timed: fork");
        return 1;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        perror("run_timed: exec");
        _exit(127);
    }
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0) {
        perror("run_timed: wait4");
        return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    double elapsed = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    FILE *out = fopen(argv[1], "w");
    if (!out) {
        perror("run_timed: output file");
        return 1;
    }
    fprintf(out, "%.3f %ld\n", elapsed, ru.ru_maxrss);
    fclose(out);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
