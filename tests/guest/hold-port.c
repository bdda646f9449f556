/* A foreign program holding a parallel port, as a print job or another tool would: claims
 * /dev/parportN through ppdev, says "claimed", holds it SECONDS, releases it, says
 * "released" and exits 0. Any failure: a message and exit 1.
 *   hold-port DEVICE SECONDS */
#include <fcntl.h>
#include <linux/ppdev.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: hold-port DEVICE SECONDS\n");
        return 1;
    }
    const int fd = open(argv[1], O_RDWR);
    if (fd < 0 || ioctl(fd, PPCLAIM) != 0) {
        perror(argv[1]);
        return 1;
    }
    printf("claimed\n");
    fflush(stdout);
    sleep((unsigned)atoi(argv[2]));
    if (ioctl(fd, PPRELEASE) != 0) {
        perror("PPRELEASE");
        return 1;
    }
    close(fd);
    printf("released\n");
    return 0;
}
