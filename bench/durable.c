/* The least a durable move by copy does per file: copy the bytes into the target
 * directory, fdatasync the copy, fsync the directory, unlink the source.
 *   durable SRCDIR DSTDIR    moves every plain file of SRCDIR into DSTDIR */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

static int copy_one(int src_dir, int dst_dir, const char* name) {
    char buf[65536];
    int in = openat(src_dir, name, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    int out = openat(dst_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return -1;
    }
    ssize_t n;
    int rc = 0;
    while ((n = read(in, buf, sizeof buf)) > 0) {
        if (write(out, buf, (size_t)n) != n) {
            rc = -1;
            break;
        }
    }
    if (n < 0 || fdatasync(out) != 0) rc = -1;
    if (close(out) != 0) rc = -1;
    close(in);
    if (rc == 0 && fsync(dst_dir) != 0) rc = -1;
    if (rc == 0 && unlinkat(src_dir, name, 0) != 0) rc = -1;
    return rc;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: durable SRCDIR DSTDIR\n");
        return 2;
    }
    DIR* d = opendir(argv[1]);
    int dst_dir = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d == NULL || dst_dir < 0) {
        perror("open");
        return 1;
    }
    int src_dir = dirfd(d);
    int failed = 0;
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_type != DT_REG) continue;
        if (copy_one(src_dir, dst_dir, e->d_name) != 0) {
            perror(e->d_name);
            failed = 1;
        }
    }
    closedir(d);
    close(dst_dir);
    return failed;
}
