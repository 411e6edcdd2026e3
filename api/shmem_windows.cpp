// Shared memory on Windows: the block is the same file, "kovra_mmap_file" in
// the slot with the same layout, mapped with CreateFileMappingW and
// MapViewOfFile. The file is opened with sharing for reading, writing and
// deletion, so that the client may open, replace or remove it as on POSIX
// hosts. A mapped file cannot be truncated on Windows while a view of it
// exists (SetEndOfFile fails with ERROR_USER_MAPPED_FILE), so the bus error
// that the POSIX guard catches cannot happen here and the guard installs
// nothing; the size check of file_shrunk stays, for a file that was already
// short when it was looked at. There are no System V segments.
#include "shmem.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <string>

#include "error_numbers.h"
#include "windows_text.h"

namespace {

HANDLE open_shared(const char* path, DWORD disposition) {
    return CreateFileW(utf8_to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Maps `view` bytes of the open file `file` (0: all of it), growing the file
// to `at_least` bytes first when it is shorter; the address, or null. The
// mapping object itself is closed at once: the view keeps it.
void* map_file(HANDLE file, unsigned long long at_least, size_t view) {
    ULARGE_INTEGER max;
    max.QuadPart = at_least;
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, max.HighPart, max.LowPart,
                                        nullptr);
    if (!mapping) return nullptr;
    void* p = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, view);
    CloseHandle(mapping);
    return p;
}

// The file's size in bytes, or -1.
long long file_size_of(HANDLE file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return -1;
    return size.QuadPart;
}

}  // namespace

void APP_CLIENT_SHM::guard_against_shrinking() {}

bool APP_CLIENT_SHM::file_shrunk() const {
    if (file < 0 || !block) return false;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(file));
    long long size = file_size_of(h);
    return size >= 0 && size < static_cast<long long>(sizeof(SHM_CHANNELS));
}

void APP_CLIENT_SHM::cut_off_from_file() {
    if (!block) return;
    // In place, at the same address where Windows gives it back: a thread
    // that holds the pointer then reads zeros. Else the block moves to
    // zeroed memory of its own.
    void* at = block;
    UnmapViewOfFile(at);
    void* zeros = VirtualAlloc(at, sizeof(SHM_CHANNELS), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!zeros) {
        static SHM_CHANNELS spare;
        memset(&spare, 0, sizeof(spare));
        zeros = &spare;
    }
    block = static_cast<SHM_CHANNELS*>(zeros);
    if (file >= 0) _close(file);
    file = -1;
}

int create_shmem_mmap(const char* path, size_t size, void** pp) {
    *pp = nullptr;
    if (size == 0) return ERR_SHMGET;
    HANDLE file = open_shared(path, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) return ERR_SHMGET;
    long long have = file_size_of(file);
    void* p = have < 0 ? nullptr
                       : map_file(file, static_cast<unsigned long long>(have) < size ? size : 0, size);
    CloseHandle(file);
    if (!p) return ERR_SHMGET;
    *pp = p;
    return 0;
}

int attach_shmem_mmap(const char* path, void** pp) {
    int fd = -1;
    int retval = attach_shmem_mmap(path, pp, &fd);
    if (fd >= 0) _close(fd);
    return retval;
}

int attach_shmem_mmap(const char* path, void** pp, int* keep_fd) {
    *pp = nullptr;
    *keep_fd = -1;
    HANDLE file = open_shared(path, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return ERR_SHMGET;
    void* p = file_size_of(file) > 0 ? map_file(file, 0, 0) : nullptr;
    // The C runtime's descriptor owns the handle from here on; its close closes it.
    int fd = p ? _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR) : -1;
    if (fd < 0) {
        if (p) UnmapViewOfFile(p);
        CloseHandle(file);
        return ERR_SHMGET;
    }
    *keep_fd = fd;
    *pp = p;
    return 0;
}

int detach_shmem_mmap(void* p, size_t) {
    return UnmapViewOfFile(p) ? 0 : -1;
}

int attach_client_segment(int, void** pp) {
    *pp = nullptr;
    return ERR_SHMGET;
}
