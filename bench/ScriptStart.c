/* tolvane-bench-script-start SOCKET: the trivial call script of the
 * announce bench's floor for Twinkle.  Run by Twinkle on the same script
 * line as the hook would be, it takes the monotonic time first thing in
 * main and, for a call's arrival (TWINKLE_TRIGGER=in_call), sends it (8
 * bytes, ns) to the Unix datagram socket SOCKET; then it ends.  Twinkle's
 * own time from the INVITE to a program's start, with nothing of the hook
 * in it.  C and the C library only, as small a program as there is. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char *trigger = getenv("TWINKLE_TRIGGER");
    if (argc != 2 || trigger == NULL || strcmp(trigger, "in_call") != 0) {
        return 0;
    }
    const int64_t ns = (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
        sendto(s, &ns, sizeof ns, 0, (const struct sockaddr *)&address, sizeof address);
        close(s);
    }
    return 0;
}
