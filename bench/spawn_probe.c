/* bench/spawn_probe.c: starts one program again and again for the start-up benchmark and reports
 * each run's wall time and peak resident size. A process's peak size includes what the process
 * held before it called exec, so a program started straight from the (large) benchmark would be
 * charged the benchmark's own size; started from this small, statically linked probe it is
 * charged only its own.
 *
 * Usage: spawn_probe PROGRAM [ARG...]. For each line read on stdin it runs the program once (stdin
 * and stdout on /dev/null, stderr on /dev/null unless the line is "loud") and writes
 * "EXIT WALL_NS PEAK_KIB CPU_NS MINOR_FAULTS" on stdout (CPU is user and system time together);
 * EXIT is -1 when the program did not end by itself. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fputs("usage: spawn_probe PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
        const int loud = strncmp(line, "loud", 4) == 0;
        const long long start = now_ns();
        const pid_t pid = fork();
        if (pid < 0) {
            printf("-1 0 0 0 0\n");
            fflush(stdout);
            continue;
        }
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            if (!loud)
                dup2(null, 2);
            execv(argv[1], argv + 1);
            _exit(127);
        }
        int status = 0;
        struct rusage usage;
        memset(&usage, 0, sizeof usage);
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        const long long wall = now_ns() - start;
        const long long cpu = ((long long)usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
                              ((long long)usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
        printf("%d %lld %ld %lld %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, wall, usage.ru_maxrss, cpu,
               usage.ru_minflt);
        fflush(stdout);
    }
    return 0;
}
