#include "filesys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "error_numbers.h"
#include "filesys_platform.h"
#include "str_util.h"

char kovra_failed_file[1024];

namespace {

// How long a blocked delete or rename keeps being retried.
constexpr double RETRY_PERIOD = 5;

FILESYS_SEAMS seams = {rand};

}  // namespace

namespace filesys_internal {

double random_fraction() {
    return seams.random() / 2147483647.0;
}

void copy_cut(char* dst, const char* src, size_t size) {
    if (size == 0) return;
    size_t n = strlen(src);
    if (n >= size) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

}  // namespace filesys_internal

using filesys_internal::copy_cut;
using filesys_internal::random_fraction;

FILESYS_SEAMS set_filesys_seams(const FILESYS_SEAMS& s) {
    FILESYS_SEAMS old = seams;
    seams = s;
    return old;
}

int kovra_delete_file(const char* path) {
    // lstat, so that a dangling link (which stat calls missing) is removed too.
    if (!kovra_file_or_symlink_exists(path)) return 0;
    if (filesys_internal::remove_entry(path)) return 0;

    // Another program may hold the file for a moment; keep trying.
    double first_failure = kovra_clock().monotonic();
    for (;;) {
        kovra_clock().sleep(2 * random_fraction());
        if (filesys_internal::remove_entry(path)) return 0;
        if (kovra_clock().monotonic() - first_failure > RETRY_PERIOD) break;
    }
    copy_cut(kovra_failed_file, path, sizeof(kovra_failed_file));
    return ERR_UNLINK;
}

int kovra_touch_file(const char* path) {
    if (kovra_file_exists(path)) return 0;
    FILE* f = kovra_fopen(path, "w");
    if (!f) return -1;
    fclose(f);
    return 0;
}

int kovra_copy(const char* src, const char* dst) {
    FILE* in = kovra_fopen(src, "r");
    if (!in) return ERR_FOPEN;
    FILE* out = kovra_fopen(dst, "w");
    if (!out) {
        fclose(in);
        return ERR_FOPEN;
    }

    int retval = 0;
    char buf[65536];
    for (;;) {
        size_t n = fread(buf, 1, sizeof(buf), in);
        if (n == 0) break;  // end of file, or a read error treated as one
        if (fwrite(buf, 1, n, out) != n) {
            retval = ERR_FWRITE;
            break;
        }
    }
    fclose(in);
    if (fclose(out) != 0 && retval == 0) retval = ERR_FWRITE;

    filesys_internal::copy_owner_and_mode(src, dst);
    return retval;
}

int kovra_rename(const char* old_path, const char* new_path) {
    int retval = kovra_rename_aux(old_path, new_path);
    if (retval == 0) return 0;

    double first_failure = kovra_clock().monotonic();
    for (;;) {
        kovra_clock().sleep(2 * random_fraction());
        retval = kovra_rename_aux(old_path, new_path);
        if (retval == 0) return 0;
        if (kovra_clock().monotonic() - first_failure > RETRY_PERIOD) return retval;
    }
}

int kovra_make_dirs(const char* dir, const char* relpath) {
    if (strlen(dir) + strlen(relpath) > 1023) return ERR_BUFFER_OVERFLOW;
    char base[1024], rest[1024], next[1024];
    copy_cut(base, dir, sizeof(base));
    copy_cut(rest, relpath, sizeof(rest));
    if (!rest[0]) return 0;

    char* component = rest;
    for (;;) {
        char* slash = strchr(component, '/');
        if (!slash) return 0;
        *slash = 0;
        int n = snprintf(next, sizeof(next), "%s/%s", base, component);
        if (n < 0 || n >= static_cast<int>(sizeof(next))) return ERR_BUFFER_OVERFLOW;
        int retval = kovra_mkdir(next);
        if (retval) return retval;
        memcpy(base, next, static_cast<size_t>(n) + 1);
        component = slash + 1;
        if (!*component) return 0;
    }
}

int clean_out_dir(const char* dir) {
    KOVRA_DIR* dirp = dir_open(dir);
    if (!dirp) return 0;
    int retval = 0;
    char name[1024], path[2048];
    while (dir_scan(name, dirp, sizeof(name)) == 0) {
        snprintf(path, sizeof(path), "%s/%s", dir, name);
        // Only real directories are descended into: following a link would
        // empty a directory that lies outside this one.
        if (is_dir(path)) {
            clean_out_dir(path);
            kovra_rmdir(path);
        }
        retval = kovra_delete_file(path);
        if (retval) break;
    }
    dir_close(dirp);
    return retval;
}

int dir_size(const char* dir, double& size, bool recurse) {
    size = 0;
    KOVRA_DIR* dirp = dir_open(dir);
    if (!dirp) return ERR_OPENDIR;
    char name[1024], path[2048];
    while (dir_scan(name, dirp, sizeof(name)) == 0) {
        snprintf(path, sizeof(path), "%s/%s", dir, name);
        if (is_dir(path)) {
            double sub;
            if (recurse && dir_size(path, sub, true) == 0) size += sub;
        } else if (is_file(path)) {
            double n;
            if (file_size(path, n) == 0) size += n;
        }
    }
    dir_close(dirp);
    return 0;
}

void relative_to_absolute(const char* rel, char* out) {
    if (!kovra_getcwd(out)) {
        strcpy(out, rel[0] ? rel : ".");
        return;
    }
    if (rel[0]) {
        strcat(out, "/");
        strcat(out, rel);
    }
}
