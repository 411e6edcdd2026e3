// The slot files of the client's side of trickles and uploads: it takes
// "trickle_up.xml", answers "kovra_ufr_" upload requests with "kovra_ufs_"
// status files, and notices trickle-down files placed in the slot.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace clientsim {

// Reads the whole file at `path` into `out`, bytes as they are; false when
// it cannot be opened.
bool read_whole_file(const std::string& path, std::string& out);

// The last `max_len` bytes (fewer when it is shorter) of the guest's file at
// `path`, bounded as vmkarta reads guest files: only a regular file counts, a
// final link is not followed, a fifo never blocks, and however large the
// file, no more than `max_len` bytes are read. False when it is no such file.
bool read_guest_file_tail(const std::string& path, size_t max_len, std::string& out);

struct TRICKLE_UP {
    std::string variety;  // from the "<variety>" element
    std::string text;     // everything after that element's line
};

// Reads and removes "trickle_up.xml" in `dir`; false when there is none.
bool take_trickle_up(const std::string& dir, TRICKLE_UP& t);

struct UPLOAD_ANSWER {
    std::string name;       // the logical file name
    bool present = false;   // the file was in the slot
    int status = 0;         // what the status file says
    std::string copied_to;  // where the file was "uploaded", or ""
    bool written = false;   // the status file was written
};

// How uploads are answered.
struct UPLOAD_POLICY {
    bool forced = false;     // every upload gets `status`
    int status = 0;
    std::string upload_dir;  // copy uploaded files here ("" for none)
};

// Answers every "kovra_ufr_" request in `dir`: removes the request, copies
// the file to the upload directory when one is given, and writes
// "kovra_ufs_" + name with "<status>N</status>" (0 for a file that is there,
// -163 for one that is not, unless the policy forces a status).
std::vector<UPLOAD_ANSWER> answer_upload_requests(const std::string& dir, const UPLOAD_POLICY& policy);

// Notices files whose names contain "trickle_down".
class TRICKLE_DOWN_WATCH {
public:
    // Names that have appeared in `dir` since the last call; a name that
    // went away and came back counts as new.
    std::vector<std::string> new_files(const std::string& dir);

private:
    std::set<std::string> seen_;
};

// Copies `source` into `dir` as a trickle-down message, named after it (with
// "trickle_down_" in front unless the name holds "trickle_down"); false with
// `error` on failure.
bool place_trickle_down(const std::string& dir, const std::string& source, std::string& name,
                        std::string& error);

}  // namespace clientsim
