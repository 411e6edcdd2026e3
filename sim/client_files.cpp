#include "client_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "error_numbers.h"
#include "filesys.h"

namespace clientsim {

bool read_whole_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

namespace {

const char kRequestPrefix[] = "kovra_ufr_";
const char kStatusPrefix[] = "kovra_ufs_";

}  // namespace

bool take_trickle_up(const std::string& dir, TRICKLE_UP& t) {
    std::string path = dir + "/trickle_up.xml";
    std::string raw;
    if (!read_whole_file(path, raw)) return false;
    // Deleted before it is parsed, so a message without a proper variety is also delivered just
    // once and the name is free for the next one.
    kovra_delete_file(path.c_str());
    t = TRICKLE_UP();
    const std::string open = "<variety>", close = "</variety>";
    size_t a = raw.find(open);
    size_t b = a == std::string::npos ? std::string::npos : raw.find(close, a);
    if (a == std::string::npos || b == std::string::npos) {
        t.text = raw;
        return true;
    }
    t.variety = raw.substr(a + open.size(), b - a - open.size());
    size_t rest = b + close.size();
    // Drops only the one newline that ends the element's line: "<variety>a</variety>\nhi\n" gives
    // variety "a" and text "hi\n".
    if (rest < raw.size() && raw[rest] == '\n') rest++;
    t.text = raw.substr(rest);
    return true;
}

// The request names are collected before any is handled, because handling one deletes and creates
// files in the directory being scanned.
std::vector<UPLOAD_ANSWER> answer_upload_requests(const std::string& dir, const UPLOAD_POLICY& policy) {
    std::vector<std::string> requests;
    {
        DirScanner scan(dir);
        std::string entry;
        while (scan.scan(entry)) {
            if (entry.compare(0, strlen(kRequestPrefix), kRequestPrefix) == 0 &&
                entry.size() > strlen(kRequestPrefix)) {
                requests.push_back(entry);
            }
        }
    }
    std::vector<UPLOAD_ANSWER> answers;
    for (const std::string& request : requests) {
        UPLOAD_ANSWER a;
        a.name = request.substr(strlen(kRequestPrefix));
        kovra_delete_file((dir + "/" + request).c_str());
        std::string file = dir + "/" + a.name;
        a.present = is_file_follow_symlinks(file.c_str());
        // A forced status wins even for a missing file; the copy below still needs both the file
        // and status 0.
        a.status = policy.forced ? policy.status : a.present ? 0 : ERR_FILE_MISSING;
        if (a.present && !policy.upload_dir.empty() && a.status == 0) {
            std::string target = policy.upload_dir + "/" + a.name;
            kovra_mkdir(policy.upload_dir.c_str());
            // Removes an earlier copy or a link of that name, so the copy is not written through
            // it.
            unlink(target.c_str());
            if (kovra_copy(file.c_str(), target.c_str()) == 0) {
                a.copied_to = target;
            } else {
                a.status = ERR_FOPEN;
            }
        }
        std::ofstream out(dir + "/" + kStatusPrefix + a.name, std::ios::binary | std::ios::trunc);
        out << "<status>" << a.status << "</status>\n";
        // Closed before the stream is tested, so that an error while flushing also shows in
        // `written`.
        out.close();
        a.written = static_cast<bool>(out);
        answers.push_back(a);
    }
    return answers;
}

std::vector<std::string> TRICKLE_DOWN_WATCH::new_files(const std::string& dir) {
    std::set<std::string> now;
    DirScanner scan(dir);
    std::string entry;
    while (scan.scan(entry)) {
        if (entry.find("trickle_down") != std::string::npos) now.insert(entry);
    }
    std::vector<std::string> fresh;
    for (const std::string& name : now) {
        if (!seen_.count(name)) fresh.push_back(name);
    }
    // Replaced, not merged: a name missing from this listing is forgotten and will be reported
    // when it returns. On the first call every match is new.
    seen_ = now;
    return fresh;
}

bool place_trickle_down(const std::string& dir, const std::string& source, std::string& name,
                        std::string& error) {
    size_t slash = source.find_last_of('/');
    name = slash == std::string::npos ? source : source.substr(slash + 1);
    // "/tmp/msg.xml" becomes "trickle_down_msg.xml", which TRICKLE_DOWN_WATCH matches; the
    // temporary name below does not match.
    if (name.find("trickle_down") == std::string::npos) name = "trickle_down_" + name;
    std::string text;
    if (!read_whole_file(source, text)) {
        error = "cannot read the trickle-down file '" + source + "': " + strerror(errno);
        return false;
    }
    // Written under a hidden name and renamed, so the task never reads half a message.
    std::string tmp = dir + "/.kovra_client_tmp", path = dir + "/" + name;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            error = "cannot write '" + tmp + "'";
            return false;
        }
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot place '" + path + "': " + strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace clientsim
