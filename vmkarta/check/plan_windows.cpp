// The scratch folder of a planned start on Windows.
#include <windows.h>

#include <cerrno>
#include <random>

#include "check/plan_platform.h"
#include "windows_text.h"

const char* const NULL_DEVICE = "NUL";

std::string temporary_folder() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) return ".";
    // The return value counts characters without the terminating null, so it is the string's
    // length here. The loop below stops at three characters, which keeps a drive root such as
    // "C:\" whole.
    std::wstring folder(buf, n);
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return wide_to_utf8(folder);
}

bool make_unique_folder(std::string& path) {
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    // `path` must hold at least six characters, or this subtraction wraps around.
    size_t at = path.size() - 6;
    for (int attempt = 0; attempt < 100; attempt++) {
        for (size_t i = at; i < path.size(); i++) path[i] = LETTERS[pick() % 36];
        if (CreateDirectoryW(utf8_to_wide(path).c_str(), nullptr)) return true;
        // Only a name already taken is worth another draw.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    errno = EACCES;
    return false;
}

void remove_folder(const std::string& path) { RemoveDirectoryW(utf8_to_wide(path).c_str()); }
