/* The least work of a numbered rename that finds every candidate taken: one stat
 * of the existing name and of each of the 10,000 numbered names, in the directory
 * given, under the names as they are stored (upper case). */
#include <stdio.h>
#include <sys/stat.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: stat10001 DIR\n");
        return 2;
    }
    char path[4096];
    struct stat st;
    int found = 0;
    snprintf(path, sizeof path, "%s/DATA.TXT", argv[1]);
    found += stat(path, &st) == 0;
    for (int n = 0; n <= 9999; ++n) {
        snprintf(path, sizeof path, "%s/DATA%d.TXT", argv[1], n);
        found += stat(path, &st) == 0;
    }
    if (found != 10001) {
        fprintf(stderr, "stat10001: %d of 10001 names found\n", found);
        return 1;
    }
    return 0;
}
