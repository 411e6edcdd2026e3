// Windows' error codes as the errno values that the library's callers test
// and print (ENOENT, EACCES, ENOSPC...), so that a failure reads the same on
// every platform.
#pragma once

#ifdef _WIN32
// The errno value closest to the Windows error `error` (GetLastError()); EIO
// for one without a counterpart.
int errno_from_windows_error(unsigned long error);
#endif
