/*
 * Reads the tail of a guest-controlled file through one handle: the type, attributes and size are
 * all taken from that handle before positioned reads fill the result.
 */
#include <windows.h>

#include <algorithm>

#include "client_files.h"
#include "windows_text.h"

namespace clientsim {

bool read_guest_file_tail(const std::string& path, size_t max_len, std::string& out) {
    out.clear();
    // A final link is opened as itself, and only a plain disk file counts.
    HANDLE h = CreateFileW(utf8_to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        !GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        return false;
    }
    long long start = size.QuadPart > static_cast<long long>(max_len) ? size.QuadPart - static_cast<long long>(max_len) : 0;
    char buf[4096];
    while (out.size() < max_len) {
        // On this synchronous handle the OVERLAPPED only carries the read position, split into two
        // 32-bit halves. Offset 5368709120 (5 GiB) becomes OffsetHigh 1 and Offset 1073741824.
        OVERLAPPED at = {};
        long long offset = start + static_cast<long long>(out.size());
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        // A failed read and an empty one both end the loop, and the caller still gets true with
        // the bytes gathered so far.
        if (!ReadFile(h, buf, static_cast<DWORD>(std::min(sizeof buf, max_len - out.size())), &n, &at) || n == 0) break;
        out.append(buf, n);
    }
    CloseHandle(h);
    return true;
}

}  // namespace clientsim
