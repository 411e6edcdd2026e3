// Replacing a small file of the slot whole. Files whose reader decides on
// them alone (the checkpoint state, the finish and temporary-exit files) must
// never be seen half-written, whatever stops the writer: a full disk, a kill,
// a power cut.
#pragma once

#include <string>

// Writes `text` to "<path>.tmp", flushes it to the disk and renames it to
// `path` (the rename is the one atomic step, both names being in the same
// directory). 0, or the errno of the failure; on failure `path` is left as
// it was and the temporary file is removed. The descriptor is never
// inherited by child processes.
int replace_file_whole(const char* path, const std::string& text);
