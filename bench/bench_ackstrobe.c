// Runs inside the emulated PC, as root: strobes the port at BASE ROUNDS times, GAP_MS apart,
// by direct I/O beside whoever owns it through ppdev, and prints the monotonic time (ns) at
// which each strobe ended: the emulated port raises its interrupt there, and its nAck pulse
// follows from the next status reads.
//   bench_ackstrobe BASE ROUNDS GAP_MS
#include <stdio.h>
#include <stdlib.h>
#include <sys/io.h>
#include <time.h>

static long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: bench_ackstrobe BASE ROUNDS GAP_MS\n");
        return 2;
    }
    const unsigned base = (unsigned)strtoul(argv[1], NULL, 0);
    const int rounds = atoi(argv[2]);
    const long gap_ms = atol(argv[3]);
    if (ioperm(base, 3, 1) != 0) {
        perror("ioperm");
        return 1;
    }
    const struct timespec gap = {gap_ms / 1000, (gap_ms % 1000) * 1000000L};
    const struct timespec strobe = {0, 10000};
    for (int round = 0; round < rounds; ++round) {
        nanosleep(&gap, NULL);
        // The owner's bits kept, the interrupt enable among them.
        const unsigned char control = inb(base + 2);
        outb(control | 0x01, base + 2);
        nanosleep(&strobe, NULL);
        const long long ended = now_ns();
        outb(control & ~0x01, base + 2);
        printf("%lld\n", ended);
    }
    return 0;
}
