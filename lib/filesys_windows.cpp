// The file-system primitives of Windows: the W functions with the UTF-8
// paths of the rest of the system converted at the call, and handles that
// child processes never inherit.

#include "filesys.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clock.h"
#include "error_numbers.h"
#include "filesys_platform.h"
#include "windows_error.h"
#include "windows_text.h"

namespace {

// The free-space query's own failure code; it has no message of its own.
constexpr int ERR_FILESYSTEM_INFO = -236;

std::wstring wide(const char* path) {
    return utf8_to_wide(path);
}

// The entry's own attributes (a link's, not its target's), as lstat sees it.
bool entry_attributes(const char* path, DWORD& attributes) {
    attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES;
}

// What stat sees: the attributes and size of the file a link names.
bool target_info(const char* path, BY_HANDLE_FILE_INFORMATION& info) {
    // No access asked for, only the attributes; backup semantics so that a
    // directory opens too.
    HANDLE h = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}

bool is_directory(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_link(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A C stream on an open handle, which it then owns; null (and the handle
// closed) when the C runtime cannot take it.
FILE* stream_on_handle(HANDLE h, int flags, const char* mode) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* f = _fdopen(fd, mode);
    if (!f) _close(fd);
    return f;
}

}  // namespace

using filesys_internal::copy_cut;
using filesys_internal::random_fraction;

struct KOVRA_DIR {
    HANDLE find;
    WIN32_FIND_DATAW entry;
    bool have_entry;  // `entry` holds the next one, not yet given out
};

bool filesys_internal::remove_entry(const char* path) {
    std::wstring w = wide(path);
    DWORD attributes = GetFileAttributesW(w.c_str());
    // A link to a directory is removed as a directory, without touching
    // what it names; a real directory is refused, as unlink refuses it.
    if (attributes != INVALID_FILE_ATTRIBUTES && is_directory(attributes)) {
        return is_link(attributes) && RemoveDirectoryW(w.c_str()) != 0;
    }
    if (DeleteFileW(w.c_str())) return true;
    // unlink removes a read-only file; DeleteFileW refuses it until the
    // attribute is cleared.
    if (GetLastError() == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetFileAttributesW(w.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
        return DeleteFileW(w.c_str()) != 0;
    }
    return false;
}

void filesys_internal::copy_owner_and_mode(const char* src, const char* dst) {
    // Windows' permissions are the folder's, inherited by the new file; the
    // read-only attribute is the one mode bit it has.
    BY_HANDLE_FILE_INFORMATION info;
    if (!target_info(src, info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) return;
    std::wstring w = wide(dst);
    DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        SetFileAttributesW(w.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
    }
}

bool is_file(const char* path) {
    DWORD a;
    return entry_attributes(path, a) && !is_directory(a) && !is_link(a);
}

bool is_dir(const char* path) {
    DWORD a;
    return entry_attributes(path, a) && is_directory(a) && !is_link(a);
}

bool is_file_follow_symlinks(const char* path) {
    BY_HANDLE_FILE_INFORMATION info;
    return target_info(path, info) && !is_directory(info.dwFileAttributes);
}

bool is_dir_follow_symlinks(const char* path) {
    BY_HANDLE_FILE_INFORMATION info;
    return target_info(path, info) && is_directory(info.dwFileAttributes);
}

bool is_symlink(const char* path) {
    DWORD a;
    return entry_attributes(path, a) && is_link(a);
}

bool kovra_file_exists(const char* path) {
    BY_HANDLE_FILE_INFORMATION info;
    return target_info(path, info);
}

bool kovra_file_or_symlink_exists(const char* path) {
    DWORD a;
    return entry_attributes(path, a);
}

bool is_dir_empty(const char* path) {
    KOVRA_DIR* dir = dir_open(path);
    if (!dir) return true;
    bool empty = dir_scan(nullptr, dir, 0) != 0;
    dir_close(dir);
    return empty;
}

FILE* kovra_fopen_regular(const char* path, bool* not_regular) {
    if (not_regular) *not_regular = false;
    // Opening never waits: a pipe that is busy fails at once, and a
    // directory opens (backup semantics) only to be looked at.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The caller reports why, as from fopen.
        errno = errno_from_windows_error(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                   !is_directory(info.dwFileAttributes);
    if (!regular) {
        if (not_regular) *not_regular = true;
        CloseHandle(h);
        return nullptr;
    }
    return stream_on_handle(h, _O_RDONLY | _O_BINARY, "rb");
}

FILE* kovra_fopen(const char* path, const char* mode) {
    // A missing file cannot appear by waiting; don't retry it.
    if (strchr(mode, 'r') && !kovra_file_exists(path)) return nullptr;

    // Binary unless asked otherwise, so that the files hold the same bytes
    // as on every other platform; "N": not inherited by child processes
    // (VBoxManage and the services it starts).
    std::string m = mode;
    if (!strchr(mode, 'b') && !strchr(mode, 't')) m += 'b';
    m += 'N';
    std::wstring wpath = wide(path), wmode = utf8_to_wide(m);
    FILE* f = _wfopen(wpath.c_str(), wmode.c_str());
    for (int retry = 0; !f && retry < 5; retry++) {
        // Another program (a virus scanner, an indexer) may hold the file
        // open without sharing it for a moment; nothing else passes by waiting.
        unsigned long open_error = _doserrno;
        kovra_clock().sleep(random_fraction());
        if (open_error != ERROR_SHARING_VIOLATION && open_error != ERROR_LOCK_VIOLATION) {
            return nullptr;
        }
        f = _wfopen(wpath.c_str(), wmode.c_str());
    }
    return f;
}

int file_size(const char* path, double& size) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!target_info(path, info)) return ERR_NOT_FOUND;
    size = double((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return 0;
}

int kovra_truncate(const char* path, double size) {
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ERR_TRUNCATE;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // Like truncate, a longer size extends the file with zeros.
    bool ok = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    return ok ? 0 : ERR_TRUNCATE;
}

int kovra_touch_file(const char* path) {
    if (kovra_file_exists(path)) return 0;
    FILE* f = _wfopen(wide(path).c_str(), L"wbN");
    if (!f) return -1;
    fclose(f);
    return 0;
}

int kovra_rename_aux(const char* old_path, const char* new_path) {
    // Replaces the target in one step; written through, so that the new name
    // is on the disk when this returns. Copy allowed: a move to another
    // volume is a copy and a delete, as the move command makes it elsewhere.
    if (MoveFileExW(wide(old_path).c_str(), wide(new_path).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH | MOVEFILE_COPY_ALLOWED)) {
        return 0;
    }
    return ERR_RENAME;
}

int kovra_mkdir(const char* path) {
    if (is_dir(path)) return 0;
    // The new folder inherits the permissions of the one it is made in.
    return CreateDirectoryW(wide(path).c_str(), nullptr) ? 0 : ERR_MKDIR;
}

int kovra_rmdir(const char* path) {
    return RemoveDirectoryW(wide(path).c_str()) ? 0 : ERR_RMDIR;
}

char* kovra_getcwd(char* buf) {
    wchar_t w[MAX_PATH * 4];
    DWORD n = GetCurrentDirectoryW(sizeof(w) / sizeof(w[0]), w);
    if (n == 0 || n >= sizeof(w) / sizeof(w[0])) return nullptr;
    std::string s = wide_to_utf8(std::wstring(w, n));
    if (s.size() >= 1024) {
        errno = ERANGE;
        return nullptr;
    }
    memcpy(buf, s.c_str(), s.size() + 1);
    return buf;
}

int get_filesystem_info(double& total, double& free, char* path) {
    ULARGE_INTEGER caller_free, total_bytes, all_free;
    if (!GetDiskFreeSpaceExW(wide(path).c_str(), &caller_free, &total_bytes, &all_free)) {
        errno = errno_from_windows_error(GetLastError());
        perror("statvfs");
        return ERR_FILESYSTEM_INFO;
    }
    total = double(total_bytes.QuadPart);
    // The bytes this user may still write (quotas taken off), as f_bavail.
    free = double(caller_free.QuadPart);
    return 0;
}

KOVRA_DIR* dir_open(const char* path) {
    std::wstring pattern = wide(path);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    KOVRA_DIR* dir = new KOVRA_DIR;
    dir->find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &dir->entry,
                                 FindExSearchNameMatch, nullptr, 0);
    dir->have_entry = dir->find != INVALID_HANDLE_VALUE;
    // Only a folder can be listed; an empty one still has "." and "..".
    if (!dir->have_entry) {
        delete dir;
        return nullptr;
    }
    return dir;
}

// The next entry's name in UTF-8, or false at the end.
static bool next_name(KOVRA_DIR* dir, std::string& name) {
    if (!dir->have_entry) return false;
    name = wide_to_utf8(dir->entry.cFileName);
    dir->have_entry = FindNextFileW(dir->find, &dir->entry) != 0;
    return true;
}

int dir_scan(char* name, KOVRA_DIR* dir, int len) {
    std::string entry;
    for (;;) {
        if (!next_name(dir, entry)) return ERR_READDIR;
        if (entry == "." || entry == "..") continue;
        if (name && len > 0) copy_cut(name, entry.c_str(), static_cast<size_t>(len));
        return 0;
    }
}

void dir_close(KOVRA_DIR* dir) {
    if (!dir) return;
    FindClose(dir->find);
    delete dir;
}

DirScanner::DirScanner(const std::string& path) : dirp(dir_open(path.c_str())) {}

DirScanner::~DirScanner() {
    dir_close(dirp);
}

bool DirScanner::scan(std::string& name) {
    if (!dirp) return false;
    for (;;) {
        if (!next_name(dirp, name)) return false;
        if (name[0] == '.') continue;
        return true;
    }
}

FILE_LOCK::FILE_LOCK() : fd(-1), locked(false) {}

FILE_LOCK::~FILE_LOCK() {
    if (fd >= 0) _close(fd);
}

int FILE_LOCK::lock(const char* path) {
    if (fd < 0) {
        // Shared for reading, writing and deleting, as a POSIX file is: the
        // holder's unlock deletes the file while others wait on it open.
        HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return ERR_OPEN;
        fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            return ERR_OPEN;
        }
    }
    // Windows' locks do not stack: a second lock of the range this handle
    // holds would fail, where fcntl's succeeds.
    if (locked) return 0;
    // The whole range, however long the file grows; released when the
    // handle closes or the process ends.
    OVERLAPPED at = {};
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &at)) {
        return ERR_FCNTL;
    }
    locked = true;
    return 0;
}

int FILE_LOCK::unlock(const char* path) {
    if (fd >= 0) _close(fd);
    fd = -1;
    kovra_delete_file(path);
    locked = false;
    return 0;
}
