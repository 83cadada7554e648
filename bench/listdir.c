/* The least work of listing a directory with DOS attributes: readdir, then fstatat
 * and getxattr of user.DOSATTRIB for every entry. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>

/* Walks one directory stream, sharing its descriptor with the stat calls and one path buffer among
   the attribute reads, then prints both totals. */
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: listdir DIR\n");
        return 2;
    }
    DIR* d = opendir(argv[1]);
    if (d == NULL) {
        perror(argv[1]);
        return 1;
    }
    int dfd = dirfd(d);
    size_t len = strlen(argv[1]);
    char path[4096];
    memcpy(path, argv[1], len);
    path[len] = '/';
    long entries = 0;
    long with_attribute = 0;
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.' &&
            (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0')))
            continue;
        struct stat st;
        /* An entry removed since readdir returned it fails here and enters neither count. */
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        char value[64];
        /* With "/tmp", len is 4, so each name starts at offset 5, over the previous one. */
        snprintf(path + len + 1, sizeof path - len - 1, "%s", e->d_name);
        ssize_t n = lgetxattr(path, "user.DOSATTRIB", value, sizeof value);
        /* A missing attribute gives -1, as does a value over 64 bytes (ERANGE). */
        if (n > 0) ++with_attribute;
        ++entries;
    }
    /* This closes dfd too. */
    closedir(d);
    printf("%ld entries, %ld with an attribute\n", entries, with_attribute);
    return 0;
}
