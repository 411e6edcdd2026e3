// The scratch folder of a planned start, each system its own way
// (plan_posix.cpp, plan_windows.cpp).
#ifndef VMKARTA_CHECK_PLAN_PLATFORM_H
#define VMKARTA_CHECK_PLAN_PLATFORM_H

#include <string>

// The folder for temporary files: TMPDIR when it is set and not empty, else
// "/tmp"; on Windows the one GetTempPathW names (TMP, TEMP, ...), without
// its closing backslash.
std::string temporary_folder();

// mkdtemp: makes a new folder from `path`, whose last six characters are
// "XXXXXX" and are replaced; false with errno when none can be made.
bool make_unique_folder(std::string& path);

// Removes the empty folder `path`; a failure is ignored.
void remove_folder(const std::string& path);

// The device that swallows what is written: "/dev/null", on Windows "NUL".
extern const char* const NULL_DEVICE;

#endif
