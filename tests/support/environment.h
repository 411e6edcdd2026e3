// setenv and unsetenv where the C runtime lacks them (Windows'), so that a
// test sets its environment the same way on every platform.
#pragma once

#include <cstdlib>

#ifdef _WIN32
// POSIX setenv: `value` for `name`, kept as it is when set and !overwrite.
inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name)) return 0;
    return _putenv_s(name, value);
}
// POSIX unsetenv: an empty value removes the variable there.
inline int unsetenv(const char* name) {
    return _putenv_s(name, "");
}
#endif
