// Which files of the slot could not be written the last time they were
// tried. A full disk makes the same write fail on every pass of a loop that
// runs for days; remembering the failure lets each writer say it once per
// file, with its cause, and say again when the file is written after all.
#pragma once

#include <string>

// Records a failure to write `name`; true when it is the first since the
// file was last written (the caller then logs it), false for a repeat.
bool is_first_write_failure(const std::string& name);
// Records that `name` was written; true when it had failed before (the
// caller may then log that it is written again).
bool is_write_after_failure(const std::string& name);
