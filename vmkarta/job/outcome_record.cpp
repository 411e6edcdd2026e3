/*
 * Turns a task's outcome into a line-based text and back, and keeps that text in one slot file.
 * Writing goes through final_outcome_text, reading through parse_final_outcome, so the two must
 * agree on the order of lines. The first line tells the reader which of the later lines to expect.
 * Reading fails as a whole: the caller's outcome changes only when every part was accepted.
 */
#include "job/outcome_record.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "atomic_write.h"
#include "str_util.h"

const char* const OUTCOME_RECORD_FILE = "vbox_outcome.txt";

namespace {

// The record with its task's name, and those of earlier runs: without the
// name, and without the name and the closing sentence.
const char* const HEADER = "vmkarta outcome 3";
const char* const HEADER_WITHOUT_TASK = "vmkarta outcome 2";
const char* const HEADER_WITHOUT_SENTENCE = "vmkarta outcome";

// `text` on one line: its line breaks made blanks.
std::string one_line(std::string text) {
    // A line break left in the name or the sentence would shift every field after it by one line.
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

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
    std::string sentence = one_line(o.sentence);
    // The message goes last because it may hold line breaks itself: everything after the sentence
    // line belongs to it.
    return std::string(HEADER) + "\n" + one_line(o.task) + "\n" + std::to_string(o.status) + "\n" + (o.has_message ? "1" : "0") +
           "\n" + (o.is_notice ? "1" : "0") + "\n" + sentence + "\n" + (o.has_message ? o.message : "");
}

bool parse_final_outcome(const std::string& text, FINAL_OUTCOME& o) {
    size_t at = 0;
    std::string line;
    if (!next_line(text, at, line) ||
        (line != HEADER && line != HEADER_WITHOUT_TASK && line != HEADER_WITHOUT_SENTENCE)) {
        return false;
    }
    bool with_task = line == HEADER;
    bool with_sentence = line != HEADER_WITHOUT_SENTENCE;
    std::string task;
    if (with_task && !next_line(text, at, task)) return false;
    // strtol would read an empty line as 0 and leave `end` at its terminator, so it is refused
    // here.
    if (!next_line(text, at, line) || line.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long status = strtol(line.c_str(), &end, 10);
    // Where long has 64 bits, 2147483648 parses without an error and only the range check stops
    // it; where it has 32, errno does.
    if (*end || errno || status < -2147483647L - 1 || status > 2147483647L) return false;
    FINAL_OUTCOME read;
    read.status = int(status);
    read.task = task;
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

bool remove_final_outcome() {
    // A record that was already gone counts as removed, so a repeated call succeeds.
    return unlink(OUTCOME_RECORD_FILE) == 0 || errno == ENOENT;
}
