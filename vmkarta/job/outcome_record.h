// The task's final outcome, written into the slot before the clean-up that
// deletes the VM's media. A run that is killed in that window leaves the
// record behind; the next run finds it, finishes the clean-up and ends with
// the recorded outcome, instead of finding the disk image gone and failing a
// task whose guest had finished.
#ifndef VMKARTA_JOB_OUTCOME_RECORD_H
#define VMKARTA_JOB_OUTCOME_RECORD_H

#include <string>

struct FINAL_OUTCOME {
    int status = 0;           // the finish status
    bool has_message = false; // finish with `message` (shown as a notice when `is_notice`)
    std::string message;
    bool is_notice = false;
    std::string sentence;     // the end's closing sentence, one line; "" in a record without one
    std::string task;         // the result name of the task it ends; "" in a record without one
};

// The record's file in the slot: the line "vmkarta outcome 3", the task's
// result name, the status, 0 or 1 for a message, 0 or 1 for a notice, the
// closing sentence (line breaks in it and in the name made blanks), then the
// message as it is. Records of earlier runs are read as well: "vmkarta
// outcome 2" has no name line, "vmkarta outcome" neither a name nor a
// sentence line.
extern const char* const OUTCOME_RECORD_FILE;  // "vbox_outcome.txt"

// Writes the record whole (a temporary file, flushed to disk, renamed into
// place); true when it is in place.
bool record_final_outcome(const FINAL_OUTCOME& outcome);
// Reads the record into `outcome`; true when one is there and well formed.
bool read_final_outcome(FINAL_OUTCOME& outcome);
// Removes the record from the slot; true when none is left.
bool remove_final_outcome();
// The record's text for `outcome`.
std::string final_outcome_text(const FINAL_OUTCOME& outcome);
// Reads a record's text; true when well formed.
bool parse_final_outcome(const std::string& text, FINAL_OUTCOME& outcome);

#endif
