#include "atomic_write.h"

#include <windows.h>

#include <cerrno>

#include "windows_error.h"
#include "windows_text.h"

int replace_file_whole(const char* path, const std::string& text) {
    std::string tmp = std::string(path) + ".tmp";
    std::wstring wtmp = utf8_to_wide(tmp);
    // No security attributes: the handle is not inherited by child processes.
    HANDLE h = CreateFileW(wtmp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return errno_from_windows_error(GetLastError());
    int error_number = 0;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0 && !error_number) {
        DWORD chunk = left > 0x40000000 ? 0x40000000 : DWORD(left);
        DWORD n = 0;
        if (!WriteFile(h, p, chunk, &n, nullptr)) {
            error_number = errno_from_windows_error(GetLastError());
        } else if (n == 0) {
            error_number = EIO;
        } else {
            p += n;
            left -= n;
        }
    }
    if (!error_number && !FlushFileBuffers(h)) error_number = errno_from_windows_error(GetLastError());
    if (!CloseHandle(h) && !error_number) error_number = errno_from_windows_error(GetLastError());
    // The one atomic step; written through, so that the new name is on the
    // disk when this returns, as the data already is.
    if (!error_number &&
        !MoveFileExW(wtmp.c_str(), utf8_to_wide(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error_number = errno_from_windows_error(GetLastError());
    }
    if (error_number) DeleteFileW(wtmp.c_str());
    return error_number;
}
