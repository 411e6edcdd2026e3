// What the job check asks of Windows: the final path of a folder, and a
// read-back temporary file for a memory stream (the C runtime has no fmemopen).
#include <windows.h>

#include <cerrno>
#include <string>
#include <vector>

#include "check/job_check_platform.h"
#include "windows_text.h"

std::string resolved_folder(const std::string& dir) {
    HANDLE h = CreateFileW(utf8_to_wide(dir).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return dir;
    wchar_t buf[4096];
    DWORD n = GetFinalPathNameByHandleW(h, buf, 4096, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    if (n == 0 || n >= 4096) return dir;
    std::wstring path(buf, n);
    // The "\\?\" prefix is how the call says it, not part of the name a user reads.
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        path = L"\\\\" + path.substr(8);
    } else if (path.compare(0, 4, L"\\\\?\\") == 0) {
        path = path.substr(4);
    }
    return wide_to_utf8(path);
}

namespace {

// A new temporary file in `folder` (which ends in a backslash), opened for
// writing and reading back; null when the folder takes none.
FILE* temporary_stream_in(const std::wstring& folder) {
    wchar_t name[MAX_PATH + 1];
    if (folder.empty() || folder.size() > MAX_PATH - 14) return nullptr;
    if (!GetTempFileNameW(folder.c_str(), L"vmk", 0, name)) return nullptr;
    // "D": removed when closed; "T": kept in memory where it can be.
    FILE* f = _wfopen(name, L"w+bTD");
    if (!f) DeleteFileW(name);
    return f;
}

}  // namespace

FILE* memory_stream(std::string& text) {
    // The check must not fail for a temporary folder that is missing or
    // cannot be written (the plan says so itself, later): Windows' own
    // temporary folder, then the current folder, stand in for it.
    std::vector<std::wstring> folders;
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n > 0 && n <= MAX_PATH) folders.emplace_back(buf, n);
    n = GetWindowsDirectoryW(buf, MAX_PATH + 1);
    if (n > 0 && n <= MAX_PATH) folders.push_back(std::wstring(buf, n) + L"\\Temp\\");
    folders.push_back(L".\\");
    FILE* f = nullptr;
    for (const std::wstring& folder : folders) {
        if ((f = temporary_stream_in(folder))) break;
    }
    if (!f) {
        errno = EACCES;
        return nullptr;
    }
    if (fwrite(text.data(), 1, text.size(), f) != text.size() || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        errno = EIO;
        return nullptr;
    }
    return f;
}
