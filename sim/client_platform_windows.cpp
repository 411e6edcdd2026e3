/*
 * Gives the emulator the same host services through the Windows API. Paths arrive as UTF-8 and are
 * widened for each call, and Windows errors are folded into a few errno values so that callers can
 * use strerror as on POSIX. The path tests share one attribute lookup, which describes a link
 * itself, while the functions that open a handle to identify or resolve a path follow links to the
 * target.
 */
#include <windows.h>
#include <psapi.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "client_platform.h"
#include "windows_text.h"

namespace clientsim {

// Names the signals that the Windows form of a wait status can carry; any other number is printed
// as it is.
std::string signal_name(int sig) {
    switch (sig) {
    case 9: return "Killed";
    case 11: return "Segmentation fault";
    case 15: return "Terminated";
    default: return "Signal " + std::to_string(sig);
    }
}

int host_cpu_count() {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwNumberOfProcessors > 0 ? static_cast<int>(si.dwNumberOfProcessors) : 1;
}

double host_memory_bytes() {
    MEMORYSTATUSEX ms;
    // The call fails unless the structure's size is filled in first.
    ms.dwLength = sizeof ms;
    return GlobalMemoryStatusEx(&ms) ? static_cast<double>(ms.ullTotalPhys) : 0;
}

bool host_system(std::string& name, std::string& release) {
    OSVERSIONINFOW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // RtlGetVersion reports the real version, while the documented GetVersionEx may answer
    // according to the program's manifest. ntdll.dll is loaded in every process, so a module
    // handle is enough and nothing needs to be freed. A result of 0 means success.
    auto get = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    if (!get || get(&v) != 0) return false;
    name = "Windows";
    release = std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
              std::to_string(v.dwBuildNumber);
    return true;
}

double resident_bytes(int pid) {
    // The limited right is enough for the memory query and is granted for more processes than the
    // full one. A process that is gone or refuses access counts as 0 bytes.
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return 0;
    PROCESS_MEMORY_COUNTERS c = {};
    c.cb = sizeof c;
    bool ok = K32GetProcessMemoryInfo(h, &c, sizeof c);
    CloseHandle(h);
    return ok ? static_cast<double>(c.WorkingSetSize) : 0;
}

FILE* create_private_file(const std::string& path, std::string& step) {
    // CREATE_NEW neither opens an existing file nor follows a link left
    // under the name; the slot's folder decides who may read it.
    HANDLE h = CreateFileW(utf8_to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A name already taken is told apart as EEXIST; other causes become EACCES.
        errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
        step = "create";
        return nullptr;
    }
    // Ownership moves along: the descriptor takes over the handle, and the FILE takes over the
    // descriptor, so the caller's fclose releases all of it.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    FILE* f = fd >= 0 ? _fdopen(fd, "w") : nullptr;
    if (!f) {
        // Close just the outermost owner: _close also closes the handle, so CloseHandle is right
        // only when no descriptor was made.
        if (fd >= 0) _close(fd);
        else CloseHandle(h);
        step = "write";
    }
    return f;
}

bool cut_block_file(const std::string&, void*, size_t) {
    // Windows refuses to cut a file that a process maps (the task maps the
    // block): the file stays whole, and the emulator keeps its view.
    return false;
}

namespace {

// Call this straight after the failing call, since another Windows call may replace the last
// error. Codes not listed become EACCES.
void set_errno_from_last_error() {
    DWORD e = GetLastError();
    errno = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ENOENT
            : e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS  ? EEXIST
                                                                   : EACCES;
}

DWORD attributes(const std::string& path) { return GetFileAttributesW(utf8_to_wide(path).c_str()); }

}  // namespace

bool readable_file(const std::string& path, std::string& problem) {
    DWORD a = attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES) {
        set_errno_from_last_error();
        problem = strerror(errno);
        return false;
    }
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
        problem = "not a regular file";
        return false;
    }
    // Sharing read, write and delete lets the open succeed while another program has the file open
    // for writing; it still fails if that program denies readers.
    HANDLE h = CreateFileW(utf8_to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        problem = strerror(errno);
        return false;
    }
    CloseHandle(h);
    return true;
}

bool make_dirs(const std::string& path) {
    // Each step from the root (a drive "X:" or a "\\server\share" stays whole).
    std::string partial;
    // i runs one past the last character so that the final component is handled too. "C:\a\b"
    // gives "C:", which is skipped, then "C:\a" and "C:\a\b".
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        partial = path.substr(0, i);
        if (partial.empty() || partial.back() == ':' || partial == "\\" || partial == "//") continue;
        // An existing parent may answer "access denied" instead of "already exists", for instance
        // a drive root or a protected folder. Neither stops the walk; the attribute check after
        // the loop decides whether the directory is there.
        if (!CreateDirectoryW(utf8_to_wide(partial).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
            GetLastError() != ERROR_ACCESS_DENIED) {
            set_errno_from_last_error();
            return false;
        }
    }
    DWORD a = attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES) {
        set_errno_from_last_error();
        return false;
    }
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool make_temp_dir(const std::string& prefix, std::string& path) {
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Mixing in the process id gives two emulators started in the same clock tick different names.
    unsigned seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i) {
            // The unsigned arithmetic wraps modulo 2^32 by design. The low bits of such a
            // generator repeat quickly, so the upper 16 choose the letter; sizeof letters - 1 is
            // 62, leaving out the closing null.
            seed = seed * 1103515245u + 12345u;
            name += letters[(seed >> 16) % (sizeof letters - 1)];
        }
        // Creating the directory is also the test for a free name, so no other process can take it
        // in between.
        if (CreateDirectoryW(utf8_to_wide(name).c_str(), nullptr)) {
            path = name;
            return true;
        }
        // Another name helps only when this one was taken. After 100 taken names the error is
        // still "already exists", and the caller sees EEXIST.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    set_errno_from_last_error();
    return false;
}

bool resolve_path(const std::string& path, std::string& resolved) {
    // Access 0 asks for no more than the file's metadata, and FILE_FLAG_BACKUP_SEMANTICS is what
    // lets a directory be opened. Links are followed, as the caller wants the final path.
    HANDLE h = CreateFileW(utf8_to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return false;
    }
    wchar_t buf[32768];
    DWORD n = GetFinalPathNameByHandleW(h, buf, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    // On success n leaves out the closing null; a value of the buffer's size or more is the length
    // that would have been needed, and the buffer holds no path.
    if (n == 0 || n >= 32768) {
        errno = EACCES;
        return false;
    }
    std::wstring full(buf, n);
    // "\\?\C:\dir" names C:\dir; programs handed the path expect the plain form.
    if (full.compare(0, 4, L"\\\\?\\") == 0) full = full.substr(4);
    resolved = wide_to_utf8(full);
    return true;
}

bool writable_dir(const std::string& dir) {
    DWORD a = attributes(dir);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_READONLY);
}

bool same_file(const std::string& a, const std::string& b) {
    // Opens the path, following links, and reads the volume and file index that identify the file.
    auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        HANDLE h = CreateFileW(utf8_to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        bool ok = GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION x, y;
    // The && chain matters: x and y are filled only when both lookups succeed. The index is a
    // 64-bit number in two halves and is unique within its volume, so all three parts are
    // compared.
    return identity(a, x) && identity(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

bool is_link(const std::string& path) {
    DWORD a = attributes(path);
    // A junction is a reparse point too, so it counts as a link here.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool make_link(const std::string& target, const std::string& link) {
    // The argument order is the reverse of symlink's: the new link first, then its target. The
    // flag lets a user without the special privilege create links when Developer Mode is on.
    if (CreateSymbolicLinkW(utf8_to_wide(link).c_str(), utf8_to_wide(target).c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return true;
    set_errno_from_last_error();
    return false;
}

bool is_regular_file(const std::string& path) {
    DWORD a = attributes(path);
    // The attributes are the link's own, so reparse points must be excluded here to match the
    // POSIX form, which does not follow links.
    return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

bool is_directory(const std::string& path) {
    DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

void catch_interrupts(void (*on_interrupt)(int)) {
    // The C runtime runs a SIGINT handler on a thread of its own, so on_interrupt can run
    // alongside the main code. Windows has no SIGHUP or SIGPIPE to set up.
    signal(SIGINT, on_interrupt);
    signal(SIGTERM, on_interrupt);
}

}  // namespace clientsim
