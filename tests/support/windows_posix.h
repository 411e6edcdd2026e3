// The POSIX calls the tests make that Windows' C runtime spells otherwise,
// so that a test makes them the same way on every platform.
#pragma once

#ifdef _WIN32
#include <direct.h>

#include "environment.h"

// POSIX mkdir: Windows' takes no mode (a new folder's access follows its parent).
inline int mkdir(const char* path, int) { return _mkdir(path); }
#endif
