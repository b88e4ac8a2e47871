/* A slow disk at the platform's edge, loaded with LD_PRELOAD: fsync and
 * fdatasync of a file under TOLVANE_SLOW_DISK (a folder) take
 * TOLVANE_SLOW_DISK_MS milliseconds more, and while the file named by
 * TOLVANE_SLOW_DISK_HOLD exists they do not return at all.  Each such call
 * first appends a line to TOLVANE_SLOW_DISK_SEEN, so a test can wait for a
 * flush to be under way.  Every other call is the system's own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int Slowed(int fd)
{
    const char *folder = getenv("TOLVANE_SLOW_DISK");
    if (folder == NULL || folder[0] == '\0') {
        return 0;
    }
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) {
        return 0;
    }
    target[length] = '\0';
    const size_t prefix = strlen(folder);
    return strncmp(target, folder, prefix) == 0 &&
           (target[prefix] == '/' || target[prefix] == '\0');
}

static void Pause(int milliseconds)
{
    struct timespec left = {milliseconds / 1000, (long)(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

static void Slow(int fd)
{
    if (!Slowed(fd)) {
        return;
    }
    const char *seen = getenv("TOLVANE_SLOW_DISK_SEEN");
    if (seen != NULL && seen[0] != '\0') {
        const int note = open(seen, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (note >= 0) {
            (void)!write(note, "flush\n", 6);
            close(note);
        }
    }
    const char *ms = getenv("TOLVANE_SLOW_DISK_MS");
    if (ms != NULL && atoi(ms) > 0) {
        Pause(atoi(ms));
    }
    const char *hold = getenv("TOLVANE_SLOW_DISK_HOLD");
    while (hold != NULL && hold[0] != '\0' && access(hold, F_OK) == 0) {
        Pause(10);
    }
}

int fsync(int fd)
{
    static int (*real)(int);  // the same for every thread that finds it
    int (*found)(int) = __atomic_load_n(&real, __ATOMIC_ACQUIRE);
    if (found == NULL) {
        found = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
        __atomic_store_n(&real, found, __ATOMIC_RELEASE);
    }
    Slow(fd);
    return found(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int);  // the same for every thread that finds it
    int (*found)(int) = __atomic_load_n(&real, __ATOMIC_ACQUIRE);
    if (found == NULL) {
        found = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
        __atomic_store_n(&real, found, __ATOMIC_RELEASE);
    }
    Slow(fd);
    return found(fd);
}
