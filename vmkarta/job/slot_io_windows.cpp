// The slot's file and time calls on Windows: the C runtime's descriptors
// opened with UTF-16 names, binary and not inherited; reads and writes at an
// offset and the file's identity through its handle.
#include "job/slot_io.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "windows_text.h"

namespace {

// 100 ns steps between 1601 and 1970.
const long long EPOCH_DIFFERENCE = 116444736000000000LL;

bool facts_of_handle(HANDLE h, SLOT_FILE_FACTS& facts) {
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return false;
    facts.regular = GetFileType(h) == FILE_TYPE_DISK &&
                    !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    facts.device = info.dwVolumeSerialNumber;
    facts.file = (unsigned long long)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    facts.size = (long long)((unsigned long long)info.nFileSizeHigh << 32 | info.nFileSizeLow);
    long long ticks = (long long)((unsigned long long)info.ftLastWriteTime.dwHighDateTime << 32 |
                                  info.ftLastWriteTime.dwLowDateTime);
    facts.mtime_ns = (ticks - EPOCH_DIFFERENCE) * 100;
    return true;
}

void set_errno_from_windows() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO; break;
    }
}

// The handle of `fd` in `h` and an offset of `at` in `where`, for one read or
// write at that offset; false with EBADF when `fd` has no handle.
bool positioned(int fd, long long at, HANDLE& h, OVERLAPPED& where) {
    h = HANDLE(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    where = OVERLAPPED();
    where.Offset = DWORD(at);
    where.OffsetHigh = DWORD((unsigned long long)at >> 32);
    return true;
}

// How much of `n` bytes one ReadFile or WriteFile may move.
DWORD one_call_len(size_t n) { return n > 0x7fffffff ? 0x7fffffff : DWORD(n); }

}  // namespace

int slot_open(const char* path, int flags, int mode) {
    // Opened with every sharing allowed, as a POSIX open is: VirtualBox may
    // rotate or remove a log while it is read here.
    int access_mode = flags & (_O_RDONLY | _O_WRONLY | _O_RDWR);
    DWORD access = access_mode == _O_WRONLY ? GENERIC_WRITE
                   : access_mode == _O_RDWR ? GENERIC_READ | GENERIC_WRITE
                                            : GENERIC_READ;
    if (flags & _O_APPEND) access = (access & ~GENERIC_WRITE) | FILE_APPEND_DATA;
    DWORD disposition = OPEN_EXISTING;
    if ((flags & _O_CREAT) && (flags & _O_TRUNC)) {
        disposition = CREATE_ALWAYS;
    } else if (flags & _O_CREAT) {
        disposition = OPEN_ALWAYS;
    } else if (flags & _O_TRUNC) {
        disposition = TRUNCATE_EXISTING;
    }
    DWORD attributes = mode & 0200 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE h = CreateFileW(utf8_to_wide(path).c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from_windows();
        return -1;
    }
    int fd = _open_osfhandle(intptr_t(h), (flags & (_O_RDONLY | _O_WRONLY | _O_RDWR | _O_APPEND)) |
                                              _O_BINARY | _O_NOINHERIT);
    if (fd < 0) CloseHandle(h);
    return fd;
}

long long slot_pread(int fd, void* buf, size_t n, long long at) {
    HANDLE h;
    OVERLAPPED where;
    if (!positioned(fd, at, h, where)) return -1;
    DWORD got = 0;
    if (!ReadFile(h, buf, one_call_len(n), &got, &where)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        set_errno_from_windows();
        return -1;
    }
    return got;
}

long long slot_pwrite(int fd, const void* buf, size_t n, long long at) {
    HANDLE h;
    OVERLAPPED where;
    if (!positioned(fd, at, h, where)) return -1;
    DWORD put = 0;
    if (!WriteFile(h, buf, one_call_len(n), &put, &where)) {
        set_errno_from_windows();
        return -1;
    }
    return put;
}

bool slot_stat(const char* path, SLOT_FILE_FACTS& facts) {
    // No access asked: looking at a log that VirtualBox holds open for
    // writing must not disturb it.
    HANDLE h = CreateFileW(utf8_to_wide(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from_windows();
        return false;
    }
    bool known = facts_of_handle(h, facts);
    CloseHandle(h);
    return known;
}

bool slot_fstat(int fd, SLOT_FILE_FACTS& facts) {
    return facts_of_handle(HANDLE(_get_osfhandle(fd)), facts);
}

void slot_copy_owner(int, const SLOT_FILE_FACTS&) {}

bool slot_local_time(time_t t, struct tm& out) { return localtime_s(&out, &t) == 0; }
