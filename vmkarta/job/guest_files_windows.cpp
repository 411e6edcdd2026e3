// On Windows every name is resolved by hand as on POSIX systems, one
// component at a time from the slot's "shared" folder: each folder on the
// way is opened itself (FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link or
// junction is opened as the link, not followed) and refused when it is a
// reparse point, and kept open without delete sharing until the walk is
// done, so that it cannot be renamed or replaced by a link meanwhile. The
// final entry is opened the same way and judged on the open handle, so that
// swapping it between a look and the open gains the guest nothing. Paths are
// given in the "\\?\" form, which Windows takes literally: no component is
// cut at a trailing dot or space, and no device name (NUL, COM1) is
// recognised. A name holding a backslash or a colon (another separator, a
// drive, an alternate data stream) is unusable here.
#include "job/guest_files.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <vector>

#include "error_numbers.h"
#include "windows_text.h"

namespace {

const char* const SHARED_DIR = "shared";

// The components of `name` that name something: no empty ones, no "."; false
// when one holds what Windows would read as more than a name.
bool components(const std::string& name, std::vector<std::string>& parts) {
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part.find_first_of("\\:") != std::string::npos) return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return true;
}

// "\\?\" and the working directory: the literal form of the slot's paths.
std::wstring literal_slot_prefix() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return L"";
    std::wstring dir(n, L'\0');
    n = GetCurrentDirectoryW(n, &dir[0]);
    dir.resize(n);
    if (dir.empty()) return L"";
    if (dir.back() != L'\\') dir += L'\\';
    if (dir.compare(0, 4, L"\\\\?\\") == 0) return dir;
    if (dir.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + dir.substr(2);
    return L"\\\\?\\" + dir;
}

// Opens `path` itself, never what a link names; INVALID_HANDLE_VALUE when it is not there.
HANDLE open_entry(const std::wstring& path, DWORD access, DWORD share) {
    return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

GUEST_ENTRY_KIND kind_of(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return GUEST_ENTRY_ABSENT;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return GUEST_ENTRY_LINK;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        return GUEST_ENTRY_OTHER;
    }
    return GetFileType(h) == FILE_TYPE_DISK ? GUEST_ENTRY_REGULAR : GUEST_ENTRY_OTHER;
}

// The folders from "shared" to the one that holds the name's last
// component, each open and checked to be a folder that is no link; the path
// of the last component into `leaf`. False when the name is unusable or the
// way is blocked; the handles are closed by the caller either way.
class WALK {
public:
    ~WALK() {
        for (HANDLE h : folders) CloseHandle(h);
    }
    bool to_parent(const std::string& name, std::wstring& leaf) {
        if (!is_usable_guest_name(name)) return false;
        std::vector<std::string> parts;
        if (!components(name, parts) || parts.empty()) return false;
        std::wstring path = literal_slot_prefix();
        if (path.empty()) return false;
        path += utf8_to_wide(SHARED_DIR);
        for (size_t i = 0;; i++) {
            // Folders on the way may be read and written by others, not moved.
            HANDLE h = open_entry(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
            if (h == INVALID_HANDLE_VALUE) return false;
            folders.push_back(h);
            BY_HANDLE_FILE_INFORMATION info;
            if (!GetFileInformationByHandle(h, &info) ||
                (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                return false;
            }
            path += L'\\';
            path += utf8_to_wide(parts[i]);
            if (i + 1 == parts.size()) break;
        }
        leaf = path;
        return true;
    }

private:
    std::vector<HANDLE> folders;
};

}  // namespace

GUEST_ENTRY_KIND guest_entry_kind(const std::string& name) {
    WALK walk;
    std::wstring leaf;
    if (!walk.to_parent(name, leaf)) return GUEST_ENTRY_ABSENT;
    HANDLE h = open_entry(leaf, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (h == INVALID_HANDLE_VALUE) return GUEST_ENTRY_ABSENT;
    GUEST_ENTRY_KIND kind = kind_of(h);
    CloseHandle(h);
    return kind;
}

FILE* open_guest_file(const std::string& name) {
    WALK walk;
    std::wstring leaf;
    if (!walk.to_parent(name, leaf)) return nullptr;
    HANDLE h = open_entry(leaf, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (kind_of(h) != GUEST_ENTRY_REGULAR) {
        CloseHandle(h);
        return nullptr;
    }
    int fd = _open_osfhandle(intptr_t(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* f = _fdopen(fd, "rb");
    if (!f) _close(fd);
    return f;
}

int delete_guest_file(const std::string& name) {
    WALK walk;
    std::wstring leaf;
    if (!walk.to_parent(name, leaf)) return 0;
    // The entry itself is opened for deletion: a link goes, never its target.
    HANDLE h = open_entry(leaf, DELETE | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int retval = 0;
    GUEST_ENTRY_KIND kind = kind_of(h);
    if (kind == GUEST_ENTRY_REGULAR || kind == GUEST_ENTRY_LINK) {
        FILE_DISPOSITION_INFO dispose = {TRUE};
        if (!SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof(dispose))) {
            retval = ERR_UNLINK;
        }
    }
    CloseHandle(h);
    return retval;
}
