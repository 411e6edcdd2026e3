// kovra_client: runs a task program as the KOVRA client would, in a slot
// directory of its own, and tells how it ended. See client_help_text().
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "client_exit.h"
#include "client_job_review.h"
#include "client_options.h"
#include "client_outcome.h"
#include "client_report.h"
#include "client_session.h"
#include "client_slot.h"
#include "client_task.h"
#include "client_terminal.h"
#include "client_vm_cleanup.h"
#include "filesys.h"

using namespace clientsim;

namespace {

int fail(int status, const std::string& message) {
    fprintf(stderr, "kovra_client: %s\n", message.c_str());
    return status;
}

// Waits `seconds` before a restart; false when an interrupt cuts it short.
bool wait_before_restart(double seconds, TERMINAL_KEYS& keys, REPORTER& report) {
    int interrupts = interrupt_count();
    double end = report.now() + seconds;
    while (report.now() < end) {
        if (interrupt_count() != interrupts) return false;
        keys.wait_key(std::min(0.1, end - report.now()));
    }
    return true;
}

// A task that asked to come back later, or that quit as told (or, when
// asked, that a signal killed): a client would run it again in the same slot.
bool restartable(const RUN_OUTCOME& o, const RUN_CONTEXT& ctx, const CLIENT_OPTIONS& opts) {
    if (o.kind == OUTCOME::TEMPORARY_EXIT) return true;
    if (opts.restart_killed && o.kind == OUTCOME::NO_FILE && !o.exited) return true;
    return o.kind == OUTCOME::NO_FILE && o.exited && o.exit_status == 0 && ctx.quit_sent;
}

int run_client(CLIENT_OPTIONS& opts) {
    std::string program_path, error;
    if (!resolve_program(opts.program, program_path, error)) return fail(EXIT_NO_PROGRAM, error);
    SLOT_ERROR serr;
    if (!check_slot_inputs(opts, serr)) return fail(serr.exit_status, serr.message);

    std::string dir;
    if (!make_slot_dir(opts.slot_dir, dir, serr)) return fail(serr.exit_status, serr.message);
    // After the slot exists, so that the log may live in it.
    REPORTER report;
    if (!report.open(opts, error)) return fail(EXIT_CANT_CREATE, error);
    APP_INIT_DATA aid;
    SHM_CHANNELS* block = nullptr;
    if (!place_slot_files(opts, dir, serr) || !build_init_data(opts, dir, aid, serr) ||
        !write_task_file(dir, aid, serr) || !create_block(dir, block, serr)) {
        return fail(serr.exit_status, serr.message);
    }
    std::string placed;
    for (const SLOT_FILE& f : opts.files) placed += f.name + ", ";
    placed += "init_data.xml, kovra_mmap_file";
    report.event("slot", JSON_LINE().add("dir", dir).add("files", placed).add("result", opts.result_name),
                 "slot " + dir + " holds " + placed);

    // A VM task: its job is checked as the task will read it, before it starts.
    bool vm_job = false;
    for (const SLOT_FILE& f : opts.files) {
        if (f.name == "vbox_job.xml") vm_job = true;
    }
    JOB_CHECK_RESULT check;
    if (vm_job) {
        check = check_slot_job(dir, report);
        if (opts.strict && check.status != JOB_CHECK_SOUND) {
            return fail(EXIT_JOB_REFUSED, "the job check found errors: not starting the task (--strict)");
        }
    }

    install_interrupt_handler();
    TERMINAL_KEYS keys;
    keys.start();
    if (keys.active()) {
        report.event("help", JSON_LINE(),
                     "keys: s suspend, r resume, q quit, a abort, n network on/off; Ctrl-C quit");
    }

    CLIENT_SESSION session(opts, dir, block, report, keys);
    RUN_OUTCOME outcome;
    RUN_CONTEXT context;
    std::vector<std::string> warnings;
    bool interrupted = false;
    for (int run = 1;; run++) {
        report.set_run(run);
        RUN_RESULT r = session.run(program_path, run == 1, aid.wu_cpu_time);
        if (!r.started) {
            keys.stop();
            report.end_live();
            return fail(EXIT_NO_PROGRAM, r.start_error);
        }
        outcome = read_outcome(dir, r.wait_status, r.killed);
        context = r.context;
        std::string sentence = describe_outcome(outcome, context);
        JSON_LINE f;
        f.add("kind", outcome_name(outcome.kind));
        if (outcome.kind == OUTCOME::FINISHED) f.add("status", outcome.finish_status);
        if (outcome.kind == OUTCOME::TEMPORARY_EXIT) f.add("delay", outcome.delay);
        if (!outcome.message.empty()) f.add("message", outcome.message);
        f.add_bool("notice", outcome.notice);
        if (outcome.exited) f.add("exit_status", outcome.exit_status);
        else f.add("signal", outcome.signal);
        f.add("text", sentence);
        report.event("outcome", f, "the task " + sentence);
        interrupted = interrupted || context.interrupted;
        warnings = vm_job ? review_run(dir, check.job, outcome, r.max_fraction_done)
                          : std::vector<std::string>();
        for (const std::string& w : warnings) {
            report.event("warning", JSON_LINE().add("text", w), "warning: " + w);
        }

        if (run > opts.restarts || !restartable(outcome, context, opts)) break;
        double asked = outcome.kind == OUTCOME::TEMPORARY_EXIT ? outcome.delay : 0;
        double wait = opts.restart_delay >= 0 ? std::min(asked, opts.restart_delay) : asked;
        if (wait < 0) wait = 0;
        report.event("restart", JSON_LINE().add("asked_delay", asked).add("delay", wait),
                     "restarting the task in " + seconds_text(wait) + " (it asked for " +
                         std::to_string(static_cast<long>(asked)) + " s)");
        if (!wait_before_restart(wait, keys, report)) {
            report.event("interrupt", JSON_LINE(), "interrupted: not restarting");
            interrupted = true;
            break;
        }
        // As a client does before it runs the task again: the restart request
        // is consumed, the task file carries the work done so far, and the
        // block starts empty.
        kovra_delete_file((dir + "/kovra_temporary_exit").c_str());
        aid.wu_cpu_time = r.checkpoint_cpu_time;
        aid.starting_elapsed_time += r.elapsed;
        if (!write_task_file(dir, aid, serr)) {
            keys.stop();
            report.end_live();
            return fail(serr.exit_status, serr.message);
        }
        APP_CLIENT_SHM shm;
        shm.block = block;
        shm.reset_msgs();
    }
    keys.stop();
    report.end_live();
    int status = outcome_exit_status(outcome);
    std::string summary = opts.result_name + " " + describe_outcome(outcome, context);
    for (size_t k = 0; k < warnings.size(); k++) summary += (k ? ", and " : ", but ") + warnings[k];
    // A client does not leave a VM behind that it stopped the task of.
    if (vm_job && !opts.keep_vm && (outcome.kind == OUTCOME::KILLED || interrupted)) {
        std::string done = clean_up_task_vm(task_vm_name(opts.result_name));
        if (!done.empty()) {
            report.event("vm_cleanup", JSON_LINE().add("text", done), done);
            summary += "; " + done;
        }
    }
    report.event("summary", JSON_LINE().add("text", summary).add("exit_status", status), "");
    printf("%s\n", summary.c_str());
    fflush(stdout);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Lines end with LF on every platform: scripts and tests read what it says.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    CLIENT_OPTIONS opts;
    std::string error;
    switch (parse_client_options(argc, argv, opts, error)) {
    case PARSE_RESULT::HELP:
        fputs(client_help_text(), stdout);
        return 0;
    case PARSE_RESULT::ERROR:
        return fail(EXIT_USAGE, error);
    case PARSE_RESULT::RUN:
        break;
    }
    return run_client(opts);
}
