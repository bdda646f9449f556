/* Runs a program and prints, on standard output, what it wrote on its standard error, then its
   peak resident memory as the kernel counted it when it ended (wait4's ru_maxrss):
     bench_peakrss PROGRAM [ARGUMENT...]   ->   ...its stderr...  then  peak_kib N
   Started from a small program of its own because exec keeps the larger of the old and the new
   peak: a program spawned straight from the benchmark would show the benchmark's. */

#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char* argv[])
{
    if (argc < 2) {
        fprintf(stderr, "usage: bench_peakrss PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    int errors[2];
    if (pipe(errors) != 0) {
        perror("pipe");
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, errors[0]);
    pid_t child = 0;
    const int refused = posix_spawn(&child, argv[1], &actions, NULL, argv + 1, environ);
    if (refused != 0) {
        fprintf(stderr, "%s: %s\n", argv[1], strerror(refused));
        return 1;
    }
    close(errors[1]);
    char chunk[4096];
    for (ssize_t length; (length = read(errors[0], chunk, sizeof chunk)) > 0;)
        fwrite(chunk, 1, (size_t)length, stdout);
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) {
        perror("wait4");
        return 1;
    }
    printf("peak_kib %ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
