/*
 * peak_rss PROGRAM [ARGUMENT...]: runs the program and then prints
 * "peak_rss_kib N", its peak resident set. A process's peak counts the
 * memory it had before it started the program, so the bench measures it
 * from this small process rather than from its own large one. Exits with
 * the program's code.
 */

#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: peak_rss PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        perror("peak_rss: fork");
        return 1;
    }
    if (child == 0) {
        execv(argv[1], argv + 1);
        perror("peak_rss: exec");
        _exit(127);
    }
    int status = 0;
    struct rusage use;
    if (wait4(child, &status, 0, &use) != child) {
        perror("peak_rss: wait4");
        return 1;
    }
    printf("peak_rss_kib %ld\n", use.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
