// The emulator's scenario: what the client does to a running task and when,
// written as "at 10 s suspend, at 20 s resume, at 30 s quit", or upon a sign
// from outside, "when FILE quit": the step is taken once FILE exists. Items
// are separated by commas, semicolons or line breaks; "#" starts a comment.
#pragma once

#include <string>
#include <vector>

namespace clientsim {

// What a scenario step does.
enum class ACTION {
    CONTROL,        // send `argument` on the control channel
    NETWORK_OFF,    // the client suspends network use (heartbeats say so)
    NETWORK_ON,     // the client allows network use again
    HEARTBEAT_OFF,  // stop sending heartbeats: the client looks lost
    HEARTBEAT_ON,   // send heartbeats again
    TRICKLE_DOWN,   // copy the file `argument` into the slot as a trickle-down message
    KILL,           // kill the task and its process group, as at the time limit
    SHRINK_BLOCK,   // truncate "kovra_mmap_file" to nothing, as a crashing client can leave it
};

struct SCENARIO_STEP {
    double at = 0;          // seconds after the task started, unless `when_file` is set
    std::string when_file;  // taken once this file exists (relative to the working directory)
    ACTION action = ACTION::CONTROL;
    std::string argument;   // the control message, or the trickle-down file's path
    std::string word;       // the action as written, for reports
};

// Parses `text` (from `origin`, a name used in error messages) and appends its
// steps to `steps`, the timed ones ordered by time, the "when" ones in the
// order written. False with `error` set at the first
// item that is not understood.
bool parse_scenario(const std::string& text, const std::string& origin,
                    std::vector<SCENARIO_STEP>& steps, std::string& error);

// The control message a key word stands for ("suspend" gives "<suspend/>"),
// or "" when the word names no control message.
std::string control_message_for(const std::string& word);

}  // namespace clientsim
