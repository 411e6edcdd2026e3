// What the file-system helpers share with their platform files
// (filesys_posix.cpp, filesys_windows.cpp); nothing outside lib/ includes it.
#pragma once

#include <cstddef>

namespace filesys_internal {

// A uniform draw in [0, 1] from the seam's random source.
double random_fraction();
// Copies src into a buffer of `size` bytes, cutting it to size-1 characters.
void copy_cut(char* dst, const char* src, size_t size);
// Removes one directory entry that is not a directory (unlink); true when
// it was removed.
bool remove_entry(const char* path);
// Gives dst the owner and permission bits of the file src names, where the
// platform has them; keeping the copier's is acceptable, so failures are
// not reported.
void copy_owner_and_mode(const char* src, const char* dst);

}  // namespace filesys_internal
