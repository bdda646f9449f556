/* The floor for `voltarix-port watch status --interval 0`, in the emulated PC: the same read of
   the status register, in a loop as bare as it goes, for the same time. Prints its rate as the
   tool's --stats does:  N samples in S s (R a second)
     bench_watchfloor [--clock-each] direct BASE SECONDS    inb, after ioperm on BASE..BASE+2
     bench_watchfloor [--clock-each] /dev/parportN SECONDS  the PPRSTATUS ioctl, after PPCLAIM
   The bare loop reads the clock once every 256 samples, as little as still tells when the time
   is over. --clock-each reads it after every sample, as a watch must that times each change:
   that is the part of the tool's cost the access itself does not explain. */

#include <fcntl.h>
#include <linux/ppdev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <time.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static unsigned char inByte(unsigned short port)
{
    unsigned char value;
    __asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

static unsigned long long sampleDirect(unsigned short status, double end, int clockEvery)
{
    unsigned long long samples = 0;
    volatile unsigned char sink = 0;
    do {
        for (int i = 0; i < clockEvery; ++i)
            sink = inByte(status);
        samples += (unsigned)clockEvery;
    } while (now() < end);
    (void)sink;
    return samples;
}

static unsigned long long samplePpdev(int fd, double end, int clockEvery)
{
    unsigned long long samples = 0;
    unsigned char status = 0;
    do {
        for (int i = 0; i < clockEvery; ++i)
            if (ioctl(fd, PPRSTATUS, &status) != 0) {
                perror("PPRSTATUS");
                exit(1);
            }
        samples += (unsigned)clockEvery;
    } while (now() < end);
    return samples;
}

int main(int argc, char* argv[])
{
    const int clockEvery = argc > 1 && strcmp(argv[1], "--clock-each") == 0 ? 1 : 256;
    if (clockEvery == 1)
        --argc, ++argv;
    const int direct = argc > 1 && strcmp(argv[1], "direct") == 0;
    if (argc != (direct ? 4 : 3)) {
        fprintf(stderr,
                "usage: bench_watchfloor [--clock-each] direct BASE SECONDS | /dev/parportN SECONDS\n");
        return 2;
    }
    const double seconds = atof(argv[direct ? 3 : 2]);
    unsigned long long samples = 0;
    double start = 0;
    if (direct) {
        const unsigned long base = strtoul(argv[2], NULL, 0);
        if (ioperm(base, 3, 1) != 0) {
            perror("ioperm");
            return 1;
        }
        start = now();
        samples = sampleDirect((unsigned short)(base + 1), start + seconds, clockEvery);
    } else {
        const int fd = open(argv[1], O_RDWR | O_CLOEXEC);
        if (fd < 0 || ioctl(fd, PPCLAIM) != 0) {
            perror(argv[1]);
            return 1;
        }
        start = now();
        samples = samplePpdev(fd, start + seconds, clockEvery);
    }
    const double spent = now() - start;
    printf("%llu samples in %.3f s (%.0f a second)\n", samples, spent, (double)samples / spent);
    return 0;
}
