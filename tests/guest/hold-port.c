/* A foreign program holding a parallel port, as a print job or another tool would: claims
 * /dev/parportN through ppdev, says "claimed", holds it SECONDS, releases it, says
 * "released" and exits 0. A claim the kernel refuses: "refused: ENXIO" (or the error's
 * number) and exit 2. Any other failure: a message and exit 1.
 *   hold-port DEVICE SECONDS */
#include <errno.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: hold-port DEVICE SECONDS\n");
        return 1;
    }
    const int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    if (ioctl(fd, PPCLAIM) != 0) {
        const int error = errno;
        if (error == ENXIO)
            printf("refused: ENXIO\n");
        else
            printf("refused: errno %d (%s)\n", error, strerror(error));
        return 2;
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
