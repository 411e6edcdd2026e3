/*
 * Runs one task process at a time and plays the client's side of the shared-memory channels to it.
 * run starts the task and then repeats a short pass: due scenario steps, interrupts and the time
 * limit, then reading the task's channels, sending to it, and checking whether it has ended.
 * Steps, keys and interrupts do not write control messages to the channel themselves; they put
 * them in control_queue_, which send_to_task empties one message per pass. Incoming messages
 * update the live figures, the result and a few flags that send_to_task answers. The signal
 * handler only raises a counter, which run polls.
 */
#include "client_session.h"

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "client_messages.h"
#include "client_platform.h"
#include "str_util.h"

namespace clientsim {

namespace {

// Written by the signal handler while run reads it, so it has to be a type that can be read and
// written whole at any moment. It is not reset between runs.
volatile sig_atomic_t interrupts = 0;

void on_interrupt(int) {
    interrupts = interrupts + 1;
}

// Seconds between the emulator's passes over the channels; the task's
// runtime looks at its side ten times a second.
const double kTick = 0.05;


double physical_memory() { return host_memory_bytes(); }

// Puts a message on one line for display: line breaks and tabs become spaces, trailing ones go,
// and a text over max characters is cut there and gets "...", so the result can be three longer
// than max.
std::string short_text(const std::string& s, size_t max = 120) {
    std::string out;
    for (char c : s) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.size() > max) out = out.substr(0, max) + "...";
    return out;
}

// The tag of a control message without its brackets, for reports.
std::string message_word(const std::string& message) {
    // "<suspend/>" has 10 characters, so the 7 from position 1 give "suspend". A text with a
    // second "<", such as two tags in a row, is returned whole and so matches none of the words
    // queue_control looks for.
    if (message.size() > 3 && message.front() == '<' && message.compare(message.size() - 2, 2, "/>") == 0 &&
        message.find('<', 1) == std::string::npos) {
        return message.substr(1, message.size() - 3);
    }
    return message;
}

}  // namespace

void install_interrupt_handler() {
    catch_interrupts(on_interrupt);
}

int interrupt_count() {
    return interrupts;
}

// NAN stands for "no checkpoint known". It differs from every number, so the first checkpoint time
// reported counts as a new one in on_status.
RUN_RESULT::RUN_RESULT() : checkpoint_cpu_time(NAN) {}

// The heartbeat and network settings are taken from the options here and not in run, so a change
// made by a step or key carries over into a later run of the same session.
CLIENT_SESSION::CLIENT_SESSION(const CLIENT_OPTIONS& opts, const std::string& dir,
                               SHM_CHANNELS* block, REPORTER& report, TERMINAL_KEYS& keys)
    : opts_(opts), dir_(dir), block_(block), report_(report), keys_(keys),
      heartbeat_(opts.heartbeat), network_suspended_(opts.network_suspended) {}

// Queues a message and changes the session's own state at once, before the task has taken the
// message. The word comes from the message text, so a "control" step holding "<suspend/>" has the
// same effect as the plain word.
void CLIENT_SESSION::queue_control(const std::string& message, const std::string& reason) {
    control_queue_.push_back({message, reason});
    std::string word = message_word(message);
    if (word == "suspend") {
        // Only the first of several suspends sets the start, and a resume without a suspend adds
        // nothing: suspend at 10, again at 12, resume at 20 gives 10 seconds.
        if (!suspended_) suspended_since_ = report_.now();
        suspended_ = true;
        state_ = "suspended";
    } else if (word == "resume") {
        if (suspended_) suspended_total_ += report_.now() - suspended_since_;
        suspended_ = false;
        state_ = "running";
    } else if (word == "quit") {
        result_.context.quit_sent = true;
        state_ = "quitting";
    } else if (word == "abort") {
        result_.context.abort_sent = true;
        state_ = "aborting";
    }
}

void CLIENT_SESSION::set_network(bool suspended, const std::string& reason) {
    network_suspended_ = suspended;
    report_.event("network", JSON_LINE().add_bool("suspended", suspended).add("reason", reason),
                  std::string("network use ") + (suspended ? "suspended" : "allowed") + " (" + reason + ")");
    // The task hears of the change at once, before any grant that follows it.
    next_heartbeat_ = report_.now();
    if (!suspended) network_granted_ = false;  // a waiting task is told again
}

void CLIENT_SESSION::set_heartbeat(bool on, const std::string& reason) {
    heartbeat_ = on;
    report_.event("heartbeats", JSON_LINE().add_bool("on", on).add("reason", reason),
                  std::string("heartbeats ") + (on ? "resumed" : "stopped") + " (" + reason + ")");
    // Makes a heartbeat due now; after a pause shorter than a second the old due time could still
    // lie ahead.
    if (on) next_heartbeat_ = report_.now();
}

void CLIENT_SESSION::perform(const SCENARIO_STEP& step) {
    switch (step.action) {
    case ACTION::CONTROL:
        queue_control(step.argument, "scenario");
        break;
    case ACTION::NETWORK_OFF:
        set_network(true, "scenario");
        break;
    case ACTION::NETWORK_ON:
        set_network(false, "scenario");
        break;
    case ACTION::HEARTBEAT_OFF:
        set_heartbeat(false, "scenario");
        break;
    case ACTION::HEARTBEAT_ON:
        set_heartbeat(true, "scenario");
        break;
    case ACTION::KILL:
        // A task already killed, for instance by the time limit, is not killed again here, as that
        // would overwrite killed_after.
        if (!result_.killed) {
            report_.event("kill", JSON_LINE().add("reason", "scenario"), "killing the task (scenario)");
            kill_task(report_.now() - run_start_);
        }
        break;
    case ACTION::SHRINK_BLOCK: {
        // The task's mapping now ends before its block; the emulator's own
        // goes on in private memory, so that it plays on without faulting.
        std::string path = dir_ + "/kovra_mmap_file";
        bool cut = cut_block_file(path, block_, sizeof(SHM_CHANNELS));
        report_.event("shrink_block", JSON_LINE().add_bool("truncated", cut),
                      std::string("kovra_mmap_file ") + (cut ? "truncated to 0 bytes" : "could not be truncated"));
        break;
    }
    case ACTION::TRICKLE_DOWN: {
        std::string name, error;
        // This only puts the file in place. The task is told of it after scan_trickle_downs finds
        // the new file.
        if (place_trickle_down(dir_, step.argument, name, error)) {
            report_.event("trickle_down_placed", JSON_LINE().add("name", name).add("source", step.argument),
                          "placed trickle-down " + name);
        } else {
            report_.event("error", JSON_LINE().add("message", error), "error: " + error);
        }
        break;
    }
    }
}

// Kills the whole process group and notes the time, `t` seconds into the run. It does not end the
// run: the loop goes on until poll_exit sees the process gone and fills in the wait status.
void CLIENT_SESSION::kill_task(double t) {
    task_.kill_group();
    result_.killed = true;
    result_.context.killed_after = t;
}

// Keys use the same functions as scenario steps, so both have the same effects and differ only in
// the reason reported. Keys without a meaning are ignored.
void CLIENT_SESSION::handle_key(int key) {
    switch (key) {
    case 's':
        queue_control("<suspend/>", "key");
        break;
    case 'r':
        queue_control("<resume/>", "key");
        break;
    case 'q':
        queue_control("<quit/>", "key");
        break;
    case 'a':
        queue_control("<abort/>", "key");
        break;
    case 'n':
        set_network(!network_suspended_, "key");
        break;
    case 'h':
    case '?':
        report_.event("help", JSON_LINE(),
                      "keys: s suspend, r resume, q quit, a abort, n network on/off; Ctrl-C quit");
        break;
    default:
        break;
    }
}

// Takes one status message apart, logs it, and carries its figures into the live line and the
// result. A figure that is not finite counts as not reported: it is left out of the event, shown
// as "--" or 0, and does not replace the value known so far.
void CLIENT_SESSION::on_status(const std::string& text) {
    STATUS_REPORT s = parse_status_message(text);
    statuses_++;
    JSON_LINE f;
    auto add = [&](const char* key, double v) {
        if (std::isfinite(v)) f.add(key, v);
    };
    add("current_cpu_time", s.current_cpu_time);
    add("checkpoint_cpu_time", s.checkpoint_cpu_time);
    add("fraction_done", s.fraction_done);
    add("bytes_sent", s.bytes_sent);
    add("bytes_received", s.bytes_received);
    if (s.other_pid) f.add("other_pid", s.other_pid);
    if (s.want_network) f.add_bool("want_network", true);
    f.add("text", text);

    // This must be settled before result_ takes the new value further down. As run fills in the
    // checkpoint time known beforehand, a restarted task that repeats that time does not report a
    // new checkpoint.
    bool checkpointed = std::isfinite(s.checkpoint_cpu_time) &&
                        s.checkpoint_cpu_time != result_.checkpoint_cpu_time;
    double now = report_.now();
    // The first status is shown, then one at least 10 seconds after the last shown: with statuses
    // at 1, 6 and 11 s, those at 1 and 11 appear. The others are passed on as routine.
    bool noteworthy = statuses_ == 1 || now - last_status_shown_ >= 10;
    char done[16] = "--";
    // A fraction of 0.256 gives "25.6%"; snprintf cuts an absurdly large value to the buffer.
    if (std::isfinite(s.fraction_done)) snprintf(done, sizeof(done), "%.1f%%", s.fraction_done * 100);
    std::string shown = std::string("status: ") + done + " done, CPU " +
                        (std::isfinite(s.current_cpu_time) ? seconds_text(s.current_cpu_time) : "--") +
                        ", checkpoint CPU " +
                        (std::isfinite(s.checkpoint_cpu_time) ? seconds_text(s.checkpoint_cpu_time) : "--");
    if (std::isfinite(s.bytes_sent) || std::isfinite(s.bytes_received)) {
        shown += ", network up " + bytes_text(std::isfinite(s.bytes_sent) ? s.bytes_sent : 0) + " down " +
                 bytes_text(std::isfinite(s.bytes_received) ? s.bytes_received : 0);
    }
    if (s.other_pid) shown += ", worker pid " + std::to_string(s.other_pid);
    if (s.want_network) shown += ", wants network";
    report_.event("status", f, shown, !noteworthy);
    if (noteworthy || opts_.verbose) last_status_shown_ = now;

    if (checkpointed) {
        report_.event("checkpoint", JSON_LINE().add("checkpoint_cpu_time", s.checkpoint_cpu_time),
                      "checkpoint at CPU time " + seconds_text(s.checkpoint_cpu_time));
    }
    if (std::isfinite(s.checkpoint_cpu_time)) result_.checkpoint_cpu_time = s.checkpoint_cpu_time;
    if (std::isfinite(s.fraction_done)) {
        live_.fraction_done = s.fraction_done;
        // The result keeps the highest fraction seen, while the live line follows the latest one
        // even if it falls.
        result_.max_fraction_done = std::max(result_.max_fraction_done, s.fraction_done);
    }
    if (std::isfinite(s.current_cpu_time)) live_.cpu_time = s.current_cpu_time;
    if (std::isfinite(s.bytes_sent)) live_.bytes_sent = s.bytes_sent;
    if (std::isfinite(s.bytes_received)) live_.bytes_received = s.bytes_received;
    // Only "starting" gives way, so a status that arrives after a suspend or quit was queued does
    // not hide that state.
    if (state_ == "starting") state_ = "running";

    // Reported only when the wish appears, not with each status that repeats it.
    if (s.want_network && !want_network_) {
        report_.event("want_network", JSON_LINE(), "the task asks for network access");
    }
    want_network_ = s.want_network;
    // Once the task stops asking, the grant is forgotten, so a later request is answered again.
    if (!want_network_) network_granted_ = false;
}

// Handles a notice from the task about files in its directory. One notice may carry both tags, so
// each is looked for on its own. The notice itself has no content to use: the trickle-up and the
// upload requests are read from dir_.
void CLIENT_SESSION::on_trickle_up_notice(const std::string& text) {
    report_.event("trickle_up_notice", JSON_LINE().add("text", text), "", true);
    if (text.find("<have_new_trickle_up/>") != std::string::npos) {
        TRICKLE_UP t;
        if (take_trickle_up(dir_, t)) {
            report_.event("trickle_up", JSON_LINE().add("variety", t.variety).add("text", t.text),
                          "trickle-up (" + t.variety + "): " + short_text(t.text));
        } else {
            report_.event("error", JSON_LINE().add("message", "announced trickle_up.xml is missing"),
                          "error: the task announced a trickle-up but \"trickle_up.xml\" is missing");
        }
    }
    if (text.find("<have_new_upload_file/>") != std::string::npos) {
        UPLOAD_POLICY policy;
        policy.forced = opts_.upload_status_given;
        policy.status = opts_.upload_status;
        policy.upload_dir = opts_.upload_dir;
        for (const UPLOAD_ANSWER& a : answer_upload_requests(dir_, policy)) {
            JSON_LINE f;
            f.add("name", a.name).add_bool("present", a.present).add("status", a.status);
            if (!a.copied_to.empty()) f.add("copied_to", a.copied_to);
            f.add_bool("status_written", a.written);
            std::string text = "upload of " + a.name + (a.present ? "" : " (file missing)") +
                               ": status " + std::to_string(a.status);
            if (!a.copied_to.empty()) text += ", copied to " + a.copied_to;
            report_.event("upload", f, text);
            // The task is told to look only if at least one status was written. As run reads
            // before it sends, the notice can go out in the same pass.
            if (a.written) notify_upload_status_ = true;
        }
    }
}

void CLIENT_SESSION::on_address(const std::string& text) {
    std::string kind, value;
    if (parse_address_message(text, kind, value)) {
        report_.event("address", JSON_LINE().add("kind", kind).add("value", value),
                      (kind == "web_graphics_url" ? "web graphics at " : "remote desktop at ") + value);
    } else {
        // A text that cannot be parsed is still logged whole, with the kind "unknown"; only the
        // shown line is shortened.
        report_.event("address", JSON_LINE().add("kind", "unknown").add("value", text),
                      "address message: " + short_text(text));
    }
}

// Takes at most one message from each channel per call, so run calls it in every pass and once
// more after the task has ended. The handlers receive a string made from buf, which is why one
// buffer can serve all three.
void CLIENT_SESSION::read_task_channels() {
    char buf[MSG_CHANNEL_SIZE];
    if (block_->status_out.get_msg(buf)) on_status(buf);
    if (block_->trickle_up_out.get_msg(buf)) on_trickle_up_notice(buf);
    if (block_->address_out.get_msg(buf)) on_address(buf);
}

// Sends whatever is due without ever waiting for the task. A send that is refused leaves its queue
// entry or flags in place, so the next pass tries again.
void CLIENT_SESSION::send_to_task(double now) {
    if (!control_queue_.empty() && block_->control_in.send_msg(control_queue_.front().message.c_str())) {
        // m refers to the entry in the queue, so the event has to be written before pop_front.
        const OUTGOING& m = control_queue_.front();
        // The wall-clock time lets a tool of the task's side line the
        // message up with what the task did in answer.
        report_.event("control",
                      JSON_LINE().add("message", m.message).add("reason", m.reason).add("epoch", dtime()),
                      "sent " + message_word(m.message) + " (" + m.reason + ")");
        control_queue_.pop_front();
    }
    // Both notices share one channel, so they are joined into one message, and the flags are
    // cleared together only after it was accepted.
    if (notify_trickle_down_ || notify_upload_status_) {
        std::string msg;
        if (notify_trickle_down_) msg += "<have_trickle_down/>\n";
        if (notify_upload_status_) msg += "<upload_file_status/>\n";
        if (block_->trickle_down_in.send_msg(msg.c_str())) {
            report_.event("announce", JSON_LINE().add("message", msg), "", true);
            notify_trickle_down_ = notify_upload_status_ = false;
        }
    }
    if (heartbeat_ && now >= next_heartbeat_) {
        double wss = resident_bytes(task_.pid());
        // Without a limit in the options, the host's whole memory is given as the limit.
        double max_wss = opts_.max_wss > 0 ? opts_.max_wss : physical_memory();
        std::string msg = heartbeat_message(network_suspended_, wss, max_wss);
        if (block_->heartbeat_in.send_msg(msg.c_str())) {
            next_heartbeat_ = now + 1;
            heartbeat_waiting_ = false;
            report_.event("heartbeat",
                          JSON_LINE().add_bool("sent", true).add_bool("network_suspended", network_suspended_),
                          "heartbeat", true);
        } else {
            // The task has not taken the last one yet (it may still be
            // starting); try again soon rather than a second later.
            next_heartbeat_ = now + 2 * kTick;
            // The wait is logged once, not at each retry 0.1 s apart; a heartbeat that gets
            // through rearms it.
            if (!heartbeat_waiting_) {
                report_.event("heartbeat", JSON_LINE().add_bool("sent", false),
                              "heartbeat waits: the task has not taken the last one", true);
            }
            heartbeat_waiting_ = true;
        }
    }
    // Grants a standing request once. The flag is set when the message is queued, or each pass
    // until it is sent would queue another. The control channel was served above, so the grant
    // leaves in a later pass at the earliest.
    if (want_network_ && !network_suspended_ && !network_granted_) {
        network_granted_ = true;
        queue_control("<network_available/>", "network");
    }
}

// Looks for files that have appeared since the last scan. One flag covers any number of them, and
// because run scans after sending, the announcement leaves in the next pass.
void CLIENT_SESSION::scan_trickle_downs() {
    for (const std::string& name : trickle_downs_.new_files(dir_)) {
        report_.event("trickle_down", JSON_LINE().add("name", name), "announced trickle-down " + name);
        notify_trickle_down_ = true;
    }
}

void CLIENT_SESSION::update_live(double now) {
    live_.state = state_;
    live_.elapsed = now - run_start_;
    live_.network_suspended = network_suspended_;
    live_.heartbeat = heartbeat_;
    report_.live(live_);
}

// Runs the task once, from start to end, and returns what happened; a failed start returns early
// with only start_error to go by. `known_checkpoint_cpu` is the checkpoint time from before this
// run, against which new ones are compared. With `play_scenario` false the scenario's steps are
// left out, while keys, interrupts and the time limit still work.
RUN_RESULT CLIENT_SESSION::run(const std::string& program_path, bool play_scenario,
                                double known_checkpoint_cpu) {
    result_ = RUN_RESULT();
    result_.checkpoint_cpu_time = known_checkpoint_cpu;
    control_queue_.clear();
    notify_trickle_down_ = notify_upload_status_ = false;
    want_network_ = network_granted_ = suspended_ = heartbeat_waiting_ = interrupted_ = false;
    suspended_total_ = 0;
    statuses_ = 0;
    state_ = "starting";
    live_ = LIVE_STATE();

    std::string error;
    // Read before the start, so that the logged epoch is not later than the task's own first
    // moments.
    double started_at = dtime();
    if (!task_.start(program_path, opts_.args, dir_, error)) {
        result_.start_error = error;
        return result_;
    }
    result_.started = true;
    run_start_ = report_.now();
    // Both are due at once, so the first pass sends a heartbeat, if they are on, and scans the
    // directory.
    next_heartbeat_ = run_start_;
    next_scan_ = run_start_;
    JSON_LINE f;
    f.add("pid", static_cast<int>(task_.pid())).add("program", program_path);
    std::string args;
    for (const std::string& a : opts_.args) args += (args.empty() ? "" : " ") + a;
    f.add("args", args).add("epoch", started_at);
    report_.event("start", f, "started " + program_path + " (pid " + std::to_string(task_.pid()) + ")");

    // Timed steps in time order; the "when" steps wait for their files.
    std::vector<const SCENARIO_STEP*> timed, waiting;
    // The lists hold pointers into opts_.scenario, which must not change during the run. The timed
    // steps are taken in list order, so they must already be sorted by time, as parse_scenario
    // leaves them.
    if (play_scenario) {
        for (const SCENARIO_STEP& s : opts_.scenario) (s.when_file.empty() ? timed : waiting).push_back(&s);
    }
    // Index of the next timed step. All steps that have come due are taken in one pass: with steps
    // at 10, 10 and 12 and a pass at 12.02, none is put off.
    size_t next_step = 0;
    // Starting from the present count keeps interrupts from an earlier run from acting on this
    // task.
    int interrupts_seen = interrupt_count();
    for (;;) {
        double now = report_.now();
        double t = now - run_start_;
        while (next_step < timed.size() && timed[next_step]->at <= t) perform(*timed[next_step++]);
        for (auto w = waiting.begin(); w != waiting.end();) {
            if (access((*w)->when_file.c_str(), F_OK) == 0) {
                perform(**w);
                // Removed once taken, so a file that stays in place triggers its step a single
                // time.
                w = waiting.erase(w);
            } else {
                ++w;
            }
        }

        int n = interrupt_count();
        // Interrupts that arrive between two passes count as one: a jump from 0 to 2 only asks the
        // task to quit, and the next one kills it.
        if (n > interrupts_seen) {
            interrupts_seen = n;
            result_.context.interrupted = true;
            if (!interrupted_) {
                interrupted_ = true;
                report_.event("interrupt", JSON_LINE(), "interrupted: asking the task to quit (again to kill it)");
                queue_control("<quit/>", "interrupt");
            } else {
                report_.event("interrupt", JSON_LINE(), "interrupted again: killing the task");
                kill_task(t);
            }
        }
        // The limit is on time since the start, suspended time included. Without the killed test,
        // each pass until the process is gone would kill and report again.
        if (opts_.timeout > 0 && t > opts_.timeout && !result_.killed) {
            report_.event("timeout", JSON_LINE().add("after", opts_.timeout),
                          "the task ran longer than " + seconds_text(opts_.timeout) + ": killing it");
            kill_task(t);
        }

        read_task_channels();
        send_to_task(now);
        if (now >= next_scan_) {
            next_scan_ = now + 1;
            scan_trickle_downs();
        }

        // Checked before the wait for a key, so an ended task costs no further tick. The messages
        // it left behind are read after the loop.
        if (task_.poll_exit(result_.wait_status)) break;
        update_live(now);
        // This wait is also the loop's pause, about 20 passes a second. A key acts on the queue,
        // and its message is sent in the next pass.
        int key = keys_.wait_key(kTick);
        if (key) handle_key(key);
    }
    // What the task sent just before it ended.
    read_task_channels();

    double end = report_.now();
    // Closes a suspension still open at the end: a run of 30 s, suspended from 10 to 20 and again
    // from 25, has an elapsed time of 15 s.
    if (suspended_) suspended_total_ += end - suspended_since_;
    result_.elapsed = std::max(0.0, end - run_start_ - suspended_total_);
    // Tells whether heartbeats were off at the end; a stop that was followed by a restart does not
    // count.
    result_.context.heartbeat_stopped = !heartbeat_;
    JSON_LINE e;
    if (WIFEXITED(result_.wait_status)) {
        e.add("exit_status", WEXITSTATUS(result_.wait_status));
    } else if (WIFSIGNALED(result_.wait_status)) {
        e.add("signal", WTERMSIG(result_.wait_status));
    }
    e.add("elapsed", result_.elapsed);
    // What the task cost the machine, its shells and tools included.
    const TASK_USAGE& u = task_.usage();
    e.add("cpu_user", u.user_seconds);
    e.add("cpu_system", u.system_seconds);
    e.add("max_rss_kb", u.max_rss_kb);
    std::string how = WIFEXITED(result_.wait_status)
                          ? "exit status " + std::to_string(WEXITSTATUS(result_.wait_status))
                          : "signal " + std::to_string(WTERMSIG(result_.wait_status));
    // The live line has to go before the exit event prints its text.
    report_.end_live();
    report_.event("exit", e, "the task process ended with " + how);
    return result_;
}

}  // namespace clientsim
