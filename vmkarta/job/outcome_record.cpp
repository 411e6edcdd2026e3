#include "job/outcome_record.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "atomic_write.h"
#include "str_util.h"

const char* const OUTCOME_RECORD_FILE = "vbox_outcome.txt";

namespace {

// The record with its closing sentence, and the one of earlier runs without it.
const char* const HEADER = "vmkarta outcome 2";
const char* const HEADER_WITHOUT_SENTENCE = "vmkarta outcome";

// The next line of `text` from `at` (without its newline); false at the end.
bool next_line(const std::string& text, size_t& at, std::string& line) {
    if (at >= text.size()) return false;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;  // every header line ends with a newline
    line = text.substr(at, end - at);
    at = end + 1;
    return true;
}

// "0" or "1" into `flag`.
bool read_flag(const std::string& line, bool& flag) {
    if (line != "0" && line != "1") return false;
    flag = line == "1";
    return true;
}

}  // namespace

std::string final_outcome_text(const FINAL_OUTCOME& o) {
    std::string sentence = o.sentence;
    for (char& c : sentence) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return std::string(HEADER) + "\n" + std::to_string(o.status) + "\n" + (o.has_message ? "1" : "0") +
           "\n" + (o.is_notice ? "1" : "0") + "\n" + sentence + "\n" + (o.has_message ? o.message : "");
}

bool parse_final_outcome(const std::string& text, FINAL_OUTCOME& o) {
    size_t at = 0;
    std::string line;
    if (!next_line(text, at, line) || (line != HEADER && line != HEADER_WITHOUT_SENTENCE)) return false;
    bool with_sentence = line == HEADER;
    if (!next_line(text, at, line) || line.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long status = strtol(line.c_str(), &end, 10);
    if (*end || errno || status < -2147483647L - 1 || status > 2147483647L) return false;
    FINAL_OUTCOME read;
    read.status = int(status);
    if (!next_line(text, at, line) || !read_flag(line, read.has_message)) return false;
    if (!next_line(text, at, line) || !read_flag(line, read.is_notice)) return false;
    if (with_sentence && !next_line(text, at, read.sentence)) return false;
    if (read.has_message) read.message = text.substr(at);
    o = read;
    return true;
}

bool record_final_outcome(const FINAL_OUTCOME& outcome) {
    int error = replace_file_whole(OUTCOME_RECORD_FILE, final_outcome_text(outcome));
    errno = error;
    return error == 0;
}

bool read_final_outcome(FINAL_OUTCOME& outcome) {
    std::string text;
    if (read_file_string(OUTCOME_RECORD_FILE, text)) return false;
    return parse_final_outcome(text, outcome);
}
