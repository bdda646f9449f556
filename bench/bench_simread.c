/* The floor for the companion's start-up: open the simulated port's file where the
   companion keeps it, read its three bytes, print them. Nothing else. */

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int main(void)
{
    char path[4096];
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (runtime && *runtime && stat(runtime, &info) == 0 && S_ISDIR(info.st_mode))
        snprintf(path, sizeof path, "%s/voltarix-sim", runtime);
    else
        snprintf(path, sizeof path, "/tmp/voltarix-%u/sim", (unsigned)getuid());
    unsigned char bytes[3] = {0, 0, 0};
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || pread(fd, bytes, sizeof bytes, 0) < 0) {
        perror(path);
        return 1;
    }
    close(fd);
    printf("data 0x%02X status 0x%02X control 0x%02X\n", bytes[0], bytes[1], bytes[2]);
    return 0;
}
