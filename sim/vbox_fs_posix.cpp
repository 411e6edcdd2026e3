/*
 * Implements the file helpers on POSIX descriptors and stat calls. Whole-file writes go to a
 * temporary file that is then renamed, appends rely on O_APPEND, and both share write_all, which
 * copes with short writes. Files are opened with O_CLOEXEC so that programs started later do not
 * inherit them. make_dirs climbs through dir_name to the first existing parent, and remove_tree
 * descends through list_dir.
 */
#include "vbox_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "vbox_text.h"

namespace vboxsim {

std::string absolute_path(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char buf[PATH_MAX];
        std::string cwd = getcwd(buf, sizeof buf) ? buf : "/";
        full = cwd + "/" + path;
    }
    std::vector<std::string> parts;
    for (const auto& p : split(full, '/')) {
        if (p.empty() || p == ".") continue;
        if (p == "..") {
            // At the root ".." has nothing to drop and is ignored: "/a/../../b" gives "/b".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(p);
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

bool path_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_executable_file(const std::string& path) {
    return is_regular_file(path) && access(path.c_str(), X_OK) == 0;
}

long long file_size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

bool make_dirs(const std::string& path) {
    if (path.empty()) return false;
    if (is_directory(path)) return true;
    std::string parent = dir_name(path);
    // The climb stops at an existing directory, or where dir_name returns its own input ("/" or
    // "."). The result is ignored because the mkdir below fails anyway when the parent is missing.
    if (parent != path && !is_directory(parent)) make_dirs(parent);
    // EEXIST is let through because another process may have made the directory in the meantime;
    // the last check still rejects a plain file of that name.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    return is_directory(path);
}

bool read_file(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

static bool write_all(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write_file_atomic(const std::string& path, const std::string& content) {
    // The process id keeps two processes from sharing a temporary file, and staying beside path
    // keeps the rename inside one file system, where it is atomic.
    std::string tmp = strprintf("%s.tmp-%d", path.c_str(), static_cast<int>(getpid()));
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write_all(fd, content);
    // close stands first so that it runs even after a failed write; an error it reports also stops
    // the rename.
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    unlink(tmp.c_str());
    return false;
}

bool append_file(const std::string& path, const std::string& content) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write_all(fd, content);
    close(fd);
    return ok;
}

void remove_tree(const std::string& path) {
    struct stat st;
    // lstat looks at a link itself, so a link to a directory is unlinked and its target keeps its
    // contents.
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        // rmdir takes only an empty directory, so the entries go first. list_dir has closed its
        // handle by then, so deep trees do not pile up open descriptors.
        for (const auto& name : list_dir(path)) remove_tree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> out;
    DIR* d = opendir(path.c_str());
    if (!d) return out;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

int lock_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct flock fl = {};
    // The zeroed start and length cover the whole file, however far it grows. Such a lock belongs
    // to the process: closing another descriptor of the same file here would drop it too.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    while (fcntl(fd, F_SETLKW, &fl) != 0) {
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

std::string read_head(const std::string& path, size_t max) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text(max, '\0');
    ssize_t n = read(fd, &text[0], text.size());
    close(fd);
    // Cuts the buffer to the bytes that arrived; an error (-1) and an empty file both leave an
    // empty string.
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

std::string program_file(const std::string& dir, const std::string& name) { return dir + "/" + name; }

std::string executable_dir() {
    char buf[PATH_MAX];
    // readlink writes no terminator, so one byte is held back for the one added below.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    return dir_name(buf);
}

}  // namespace vboxsim
