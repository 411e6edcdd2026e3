/*
 * Implements the same file helpers on the Win32 API. Paths arrive as narrow strings and pass
 * through widen before each wide call; names that come back pass through narrow. Most questions
 * about a path are answered from its attributes, while contents go through handles that are closed
 * before the function returns. The exception is lock_file, whose handle lives on inside the
 * returned descriptor and keeps the lock.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>

#include "vbox_fs.h"
#include "vbox_text.h"
#include "vbox_wide.h"

namespace vboxsim {

namespace {

DWORD attributes(const std::string& path) { return GetFileAttributesW(widen(path).c_str()); }

bool write_all(HANDLE h, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        DWORD n = 0;
        // WriteFile counts in a DWORD, so the rest is handed over in pieces of at most 1 MiB; a
        // larger size_t could be cut short by the cast.
        DWORD want = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1 << 20));
        if (!WriteFile(h, content.data() + done, want, &n, nullptr) || n == 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

std::string absolute_path(const std::string& path) {
    // GetFullPathNameW folds ".", ".." and repeated separators and puts the
    // current directory (or drive) in front of a relative path, as the
    // POSIX form does; it does not resolve links either.
    std::wstring in = widen(path.empty() ? "." : path);
    // Without a buffer the call returns the size needed with the terminator, and the second call
    // returns the length without it. For "C:\a" that is 5, then 4, so the resize drops the
    // terminator.
    DWORD n = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring out(n, L'\0');
    n = GetFullPathNameW(in.c_str(), n, &out[0], nullptr);
    out.resize(n);
    // "C:\dir\" and "C:\dir" name the same folder; the drive's root keeps its slash.
    while (out.size() > 3 && (out.back() == L'\\' || out.back() == L'/')) out.pop_back();
    return narrow(out);
}

bool path_exists(const std::string& path) { return attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool is_regular_file(const std::string& path) {
    DWORD a = attributes(path);
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be ruled
    // out before a bit is tested.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_directory(const std::string& path) {
    DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_executable_file(const std::string& path) {
    // Windows runs a program by its content, whatever its name ends with: a
    // file that begins as a Windows program does ("MZ") is executable.
    if (!is_regular_file(path)) return false;
    // Sharing read, write and delete lets other processes go on writing, renaming or deleting the
    // file during this check.
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char magic[2] = {0, 0};
    DWORD n = 0;
    // A file of fewer than two bytes reads successfully but fails n == 2.
    bool ok = ReadFile(h, magic, 2, &n, nullptr) && n == 2 && magic[0] == 'M' && magic[1] == 'Z';
    CloseHandle(h);
    return ok;
}

long long file_size_of(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &d)) return 0;
    // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301. The cast comes before
    // the shift because a 32-bit value cannot be shifted by 32.
    return (static_cast<long long>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

bool make_dirs(const std::string& path) {
    if (path.empty()) return false;
    if (is_directory(path)) return true;
    std::string parent = dir_name(path);
    if (parent != path && !is_directory(parent)) make_dirs(parent);
    // An existing name is no failure yet, since another process may have just created the
    // directory; the check below tells a directory from a file.
    if (!CreateDirectoryW(widen(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    return is_directory(path);
}

bool read_file(const std::string& path, std::string& out) {
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Cleared only after the open succeeded, so a file that cannot be opened leaves the caller's
    // string as it was.
    out.clear();
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    CloseHandle(h);
    return true;
}

bool write_file_atomic(const std::string& path, const std::string& content) {
    std::string tmp = strprintf("%s.tmp-%lu", path.c_str(), static_cast<unsigned long>(GetCurrentProcessId()));
    // FILE_SHARE_WRITE is left out, so nobody else can open the temporary file for writing while
    // it is being filled.
    HANDLE h = CreateFileW(widen(tmp).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = write_all(h, content);
    ok = CloseHandle(h) && ok;
    // Without MOVEFILE_REPLACE_EXISTING the move would fail whenever path exists. Write-through
    // makes the call return only after the move has reached the disk.
    if (ok && MoveFileExW(widen(tmp).c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(widen(tmp).c_str());
    return false;
}

bool append_file(const std::string& path, const std::string& content) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end,
    // as with O_APPEND, so that concurrent appenders do not overwrite each other.
    HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = write_all(h, content);
    CloseHandle(h);
    return ok;
}

void remove_tree(const std::string& path) {
    DWORD a = attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES) return;
    // A reparse point, such as a junction or a directory link, is not entered, so what it points
    // to keeps its contents.
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        for (const auto& name : list_dir(path)) remove_tree(path + "/" + name);
        RemoveDirectoryW(widen(path).c_str());
    } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
        // A directory link is still a directory to Windows: DeleteFileW would refuse it, and
        // RemoveDirectoryW removes just the link.
        RemoveDirectoryW(widen(path).c_str());
    } else {
        DeleteFileW(widen(path).c_str());
    }
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> out;
    WIN32_FIND_DATAW d;
    // The search already delivers its first entry here, hence the do-while: a plain while around
    // FindNextFileW would lose that entry.
    HANDLE h = FindFirstFileW(widen(path + "\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        std::string name = narrow(d.cFileName);
        if (name != "." && name != "..") out.push_back(name);
    } while (FindNextFileW(h, &d));
    FindClose(h);
    std::sort(out.begin(), out.end());
    return out;
}

int lock_file(const std::string& path) {
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED at = {};
    // The zeroed OVERLAPPED starts the range at offset 0, and the two MAXDWORD halves give it the
    // greatest length. Without LOCKFILE_FAIL_IMMEDIATELY the call waits for the present holder.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at)) {
        CloseHandle(h);
        return -1;
    }
    // A C runtime descriptor, so that close() drops the lock as on POSIX.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR);
    // On success the descriptor owns the handle, and closing it closes both; only a failed
    // conversion leaves the handle to be closed here.
    if (fd < 0) CloseHandle(h);
    return fd;
}

std::string read_head(const std::string& path, size_t max) {
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "";
    std::string text(max, '\0');
    DWORD n = 0;
    // A failed read counts as zero bytes, so the resize below returns an empty string.
    if (!ReadFile(h, &text[0], static_cast<DWORD>(max), &n, nullptr)) n = 0;
    CloseHandle(h);
    text.resize(n);
    return text;
}

// The suffix is added unconditionally, so name comes without it: "tool" in "C:\bin" gives
// "C:\bin\tool.exe".
std::string program_file(const std::string& dir, const std::string& name) { return dir + "\\" + name + ".exe"; }

std::string executable_dir() {
    // Paths can be longer than MAX_PATH (260), up to about 32767 characters, so the buffer is
    // sized for those.
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0) return ".";
    buf.resize(n);
    return dir_name(narrow(buf));
}

}  // namespace vboxsim
