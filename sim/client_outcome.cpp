/*
 * Turns the raw end of a task into a RUN_OUTCOME, and that into the sentence, exit status and log
 * word reported for it. read_outcome looks at the evidence in a fixed order: a kill by the
 * emulator, then the finish file, then the temporary-exit file, and last the wait status alone.
 * The functions after it work from its result and open no files. The sentence also needs a
 * RUN_CONTEXT, because an end without a file is explained by what the emulator did to the task.
 */
#include "client_outcome.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "client_exit.h"
#include "client_platform.h"
#include "exit_statuses.h"

namespace clientsim {

namespace {

// The lines of a result file: a number, then optionally a message and a flag
// line. False when the file is missing.
bool read_result_file(const std::string& path, int& number, std::string& message, bool& notice) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string first, second, third;
    std::getline(in, first);
    // atoi gives 0 for an empty or non-numeric line, so a finish file that is present but empty
    // reads as status 0.
    number = atoi(first.c_str());
    message.clear();
    notice = false;
    if (std::getline(in, second)) message = second;
    // The whole line must match: the file is opened in binary mode, so a line ending in a carriage
    // return would not count.
    if (std::getline(in, third)) notice = third == "notice";
    return true;
}

}  // namespace

RUN_OUTCOME read_outcome(const std::string& dir, int wait_status, bool killed) {
    RUN_OUTCOME o;
    if (WIFEXITED(wait_status)) {
        o.exited = true;
        o.exit_status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        o.signal = WTERMSIG(wait_status);
    }
    // A kill outranks the files: one written just before the kill is not read. The exit status or
    // signal decoded above is still kept in the outcome.
    if (killed) {
        o.kind = OUTCOME::KILLED;
        return o;
    }
    // A missing file leaves the output fields untouched, so the second attempt starts from the
    // defaults. With both files there, the finish file wins.
    if (read_result_file(dir + "/kovra_finish_called", o.finish_status, o.message, o.notice)) {
        o.kind = OUTCOME::FINISHED;
    } else if (read_result_file(dir + "/kovra_temporary_exit", o.delay, o.message, o.notice)) {
        o.kind = OUTCOME::TEMPORARY_EXIT;
    } else {
        o.kind = OUTCOME::NO_FILE;
    }
    return o;
}

std::string describe_outcome(const RUN_OUTCOME& o, const RUN_CONTEXT& ctx) {
    std::string ending = o.exited ? "exit status " + std::to_string(o.exit_status)
                                  : "signal " + std::to_string(o.signal) + " (" +
                                        signal_name(o.signal) + ")";
    std::string message = o.message.empty() ? "" : ": " + o.message;
    std::string notice = o.notice ? " (notice)" : "";
    switch (o.kind) {
    case OUTCOME::FINISHED: {
        std::string s = "finished with status " + std::to_string(o.finish_status) + message + notice;
        // For example, finish status -148 gives -148 & 0xff = 108, so an exit status of 108 agrees
        // with it, while 1 would be reported as a different ending.
        if (o.exited && o.exit_status != o.finish_status && o.exit_status == (o.finish_status & 0xff)) {
            // An exit status holds only 8 bits: the same code, not a second fault.
            s += " (exit status " + std::to_string(o.exit_status) + ", the same code modulo 256)";
        } else if (!o.exited || o.exit_status != o.finish_status) {
            s += ", but the process ended with " + ending;
        }
        return s;
    }
    case OUTCOME::TEMPORARY_EXIT: {
        std::string s = "asked to be restarted in " + std::to_string(o.delay) + " s" + message + notice;
        if (!o.exited || o.exit_status != 0) s += ", and the process ended with " + ending;
        return s;
    }
    case OUTCOME::KILLED: {
        char buf[64];
        snprintf(buf, sizeof(buf), "%.1f", ctx.killed_after);
        return std::string("was killed by the emulator after ") + buf + " s";
    }
    case OUTCOME::NO_FILE:
        break;
    }
    // NO_FILE alone gets here; the other kinds have returned.
    std::string why;
    if (!o.exited) {
        why = "killed by " + ending;
    } else if (o.exit_status == EXIT_ABORTED_BY_CLIENT) {
        why = ctx.abort_sent ? "aborted as asked" : "aborted";
    } else if (o.exit_status == 193) {
        // The order of these tests matters: several causes can hold at once with exit status 0,
        // and the first match is the one named, so a quit that was sent is preferred to missing
        // heartbeats.
        why = "a fatal signal in the task";
    } else if (o.exit_status == 0 && ctx.quit_sent) {
        why = "quit as asked";
    } else if (o.exit_status == 0 && ctx.heartbeat_stopped) {
        why = "gave up on the client without heartbeats";
    } else if (o.exit_status == 0) {
        why = "as after a quit or a lost client";
    }
    if (!o.exited) return "ended without a finish file, " + why;
    // A status that matches no case above, such as 1, leaves the reason empty, and the brackets
    // are dropped.
    return "ended with status " + std::to_string(o.exit_status) + " without a finish file" +
           (why.empty() ? "" : " (" + why + ")");
}

// For a finished task the finish file alone decides, even when the process's own exit status
// disagrees.
int outcome_exit_status(const RUN_OUTCOME& o) {
    switch (o.kind) {
    case OUTCOME::FINISHED:
        return o.finish_status == 0 ? EXIT_TASK_SUCCEEDED : EXIT_TASK_FAILED;
    case OUTCOME::TEMPORARY_EXIT:
        return EXIT_TASK_DEFERRED;
    case OUTCOME::KILLED:
        return EXIT_TASK_KILLED;
    case OUTCOME::NO_FILE:
        break;
    }
    return EXIT_TASK_NO_RESULT;
}

const char* outcome_name(OUTCOME kind) {
    switch (kind) {
    case OUTCOME::FINISHED:
        return "finished";
    case OUTCOME::TEMPORARY_EXIT:
        return "temporary_exit";
    case OUTCOME::KILLED:
        return "killed";
    case OUTCOME::NO_FILE:
        break;
    }
    return "no_file";
}

}  // namespace clientsim
