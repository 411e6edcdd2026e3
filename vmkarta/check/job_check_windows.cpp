// What the job check asks of Windows: the final path of a folder, and a
// read-back temporary file for a memory stream (the C runtime has no fmemopen).
#include <windows.h>

#include <cerrno>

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

FILE* memory_stream(std::string& text) {
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH || !GetTempFileNameW(folder, L"vmk", 0, name)) {
        errno = EACCES;
        return nullptr;
    }
    // "D": removed when closed; "T": kept in memory where it can be.
    FILE* f = _wfopen(name, L"w+bTD");
    if (!f) {
        DeleteFileW(name);
        return nullptr;
    }
    if (fwrite(text.data(), 1, text.size(), f) != text.size() || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        errno = EIO;
        return nullptr;
    }
    return f;
}
