// Files the guest writes into the slot's "shared/" directory. The guest owns
// that directory and can plant symbolic links, fifos, directories or device
// nodes under any name the job watches, so every read or delete of a guest
// file goes through here: the name must stay inside "shared/", no path
// component is followed through a link, a fifo never blocks the open, and
// only a regular file counts as present. Nothing a link points at is ever
// read, sent to the project or deleted.
#ifndef VMKARTA_JOB_GUEST_FILES_H
#define VMKARTA_JOB_GUEST_FILES_H

#include <cstdio>
#include <string>

// What stands in "shared/" under a guest file name.
enum GUEST_ENTRY_KIND {
    GUEST_ENTRY_ABSENT,   // nothing, or the name is unusable (empty, leaves "shared/", too long, a directory on the way is a link)
    GUEST_ENTRY_REGULAR,  // a regular file
    GUEST_ENTRY_LINK,     // a symbolic link (dangling or not)
    GUEST_ENTRY_OTHER     // a directory, fifo, socket or device
};

// Longest path "shared/" + name that the driver forms (longer names are unusable).
const size_t GUEST_PATH_MAX = 1023;

// "shared/" followed by `name`.
std::string guest_file_path(const std::string& name);
// True when `name` may be looked up in "shared/": not empty, not absolute, no
// ".." component, and "shared/" + name at most GUEST_PATH_MAX characters.
bool is_usable_guest_name(const std::string& name);
// Kind of the entry "shared/<name>", looked at without following any link.
GUEST_ENTRY_KIND guest_entry_kind(const std::string& name);
// True when "shared/<name>" is a regular file reached without links.
bool is_regular_guest_file(const std::string& name);
// Opens "shared/<name>" for reading when it is a regular file reached
// without links (never blocking on a fifo); null otherwise. The caller closes it.
FILE* open_guest_file(const std::string& name);
// The whole content of the regular file "shared/<name>" into `content`, when
// it holds at most `max_len` bytes; `size` gets its size in bytes (at least
// max_len + 1 for a file that outgrew the limit while it was read). 0; -131
// when it is larger (nothing is kept, and nothing beyond the limit is read);
// -108 when it is not a regular file or cannot be opened; -102 on a read error.
int read_guest_file(const std::string& name, std::string& content, size_t max_len,
                    long long& size);
// Removes "shared/<name>" when it is a regular file or a link (the link
// itself, never its target); any other entry is left alone. 0 (also when
// nothing was removable), or -110 when the removal failed.
int delete_guest_file(const std::string& name);

#endif
