/*
 * Turns the emulator's command line into a CLIENT_OPTIONS and holds the help text that describes
 * it. parse_client_options walks argv once and stores plain settings straight into the caller's
 * struct, while the job, image and extra files wait in locals until the walk is over. Numbers go
 * through to_double and to_int, slot names through plain_file_name, and scenario text through
 * parse_scenario. The first bad argument ends the walk with an error. What follows the options is
 * the task's program and its arguments, kept uninterpreted.
 */
#include "client_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client_files.h"

namespace clientsim {

// The text is a string constant, so the caller must not free it. Nothing ties it to the parser: a
// new option, default or limit in parse_client_options has to be written here by hand as well.
const char* client_help_text() {
    return
        "Usage: kovra_client [OPTIONS] [--] PROGRAM [ARGUMENTS...]\n"
        "\n"
        "Runs PROGRAM as the KOVRA client would: prepares a slot directory with the\n"
        "job's files, the task file \"init_data.xml\" and the shared block\n"
        "\"kovra_mmap_file\", starts PROGRAM there, plays the client while it runs\n"
        "(heartbeats, control messages, trickles, uploads, addresses) and tells how\n"
        "the task ended. Options take their value as the next argument or after '='.\n"
        "\n"
        "Slot:\n"
        "  --slot DIR               slot directory, created if missing (default: a\n"
        "                           fresh kovra_slot_XXXXXX in the current directory)\n"
        "  --job FILE               job description, placed as \"vbox_job.xml\"\n"
        "  --image FILE             disk image, placed as \"vm_image.vdi\"\n"
        "  --image-name NAME        slot name of the disk image (e.g. vm_image_3.vdi)\n"
        "  --file FILE[=NAME]       another file for the slot (repeatable)\n"
        "  --link                   place symbolic links instead of copies\n"
        "\n"
        "Task file (init_data.xml):\n"
        "  --result NAME            result name (default kovra_emulated_result_0)\n"
        "  --wu NAME                work unit name (default: the result name)\n"
        "  --app NAME               application name (default vmkarta)\n"
        "  --slot-number N          slot number (default 0)\n"
        "  --checkpoint-period S    seconds between checkpoints (default 300)\n"
        "  --ncpus N                processors the task may use (default 1)\n"
        "  --client-version X.Y.Z   client version (default 7.24.1)\n"
        "  --features \"LIST\"        host processor features (default: this machine's,\n"
        "                           from /proc/cpuinfo). A cloud host, itself a VM,\n"
        "                           shows \"hypervisor\" and no \"vmx\", and vmkarta then\n"
        "                           refuses a 64-bit OS type: with the VBoxManage\n"
        "                           stand-in, which needs neither, give for example\n"
        "                           --features \"fpu sse2 vmx\"; with VirtualBox there,\n"
        "                           use a 32-bit OS type unless the host offers nested\n"
        "                           virtualisation\n"
        "  --cpu-limit PCT          preference: CPU usage limit in percent\n"
        "  --max-up BYTES           preference: upload limit, bytes per second\n"
        "  --max-down BYTES         preference: download limit, bytes per second\n"
        "  --daily-xfer-mb MB       preference: network transfer limit per period\n"
        "  --daily-xfer-days N      preference: days of that period\n"
        "  --window                 show the VM's window (vbox_window)\n"
        "  --sandbox                the client runs tasks in a sandbox (using_sandbox)\n"
        "  --vm-extensions-disabled the client saw hardware virtualisation disabled\n"
        "  --project-dir DIR        project directory\n"
        "  --project-prefs FILE     project preferences (XML) to embed\n"
        "  --user-name NAME, --team-name NAME\n"
        "  --authenticator-file F   account authenticator, first line of F (kept secret)\n"
        "  --client-pid             give the emulator's process id: the task then\n"
        "                           watches that process instead of heartbeats\n"
        "  --wu-cpu-time S          CPU time of earlier runs of the task\n"
        "  --starting-elapsed S     elapsed time of earlier runs of the task\n"
        "\n"
        "Playing the client:\n"
        "  --no-heartbeat           send no heartbeats (a lost client)\n"
        "  --network-off            start with network use suspended\n"
        "  --schedule TEXT          steps such as \"at 10 s suspend, at 20 s resume\"\n"
        "  --scenario FILE          the same, read from FILE (both repeatable)\n"
        "  --upload-status N        result reported for every upload (default: 0 when\n"
        "                           the file is in the slot, else -163)\n"
        "  --upload-dir DIR         copy uploaded files there\n"
        "  --timeout S              kill the task if it runs longer than S seconds\n"
        "                           (its VM is then powered off and unregistered)\n"
        "  --keep-vm                leave the VM of a killed or interrupted task as it\n"
        "                           is (to try what a later run does with it)\n"
        "  --restarts N             restart a task that asked to be restarted (or quit\n"
        "                           as told), up to N times, in the same slot\n"
        "  --restart-delay S        wait at most S seconds before a restart\n"
        "  --restart-killed         with --restarts, also restart a task killed by a\n"
        "                           signal (as a client does after a crash), without\n"
        "                           preparing the slot again\n"
        "  --max-wss BYTES          working-set limit sent with heartbeats\n"
        "\n"
        "The job check: with --job, the job description is checked as vmkarta\n"
        "  --check does (with the slot's init_data.xml as the host) before the task\n"
        "  starts, and the findings are shown; the task still starts unless:\n"
        "  --strict                 refuse to start the task when the check finds errors\n"
        "  After the task, an end that looks like success but is not what the job\n"
        "  says (no completion file, a run time over with no result, a guest that\n"
        "  exited with an error, progress above 1) is named in the summary.\n"
        "\n"
        "Scenario steps (\"at TIME\": seconds after the task started; \"when FILE\":\n"
        "  as soon as FILE exists; in the first run only):\n"
        "  suspend, resume, quit, abort, reread_app_info, network_available,\n"
        "  network_off, network_on, heartbeat_off, heartbeat_on,\n"
        "  trickle_down FILE (placed in the slot and announced),\n"
        "  control TEXT (any control message), kill (as at --timeout),\n"
        "  shrink_block (truncates kovra_mmap_file, as a crashing client can)\n"
        "\n"
        "Keys, when run in a terminal: s suspend, r resume, q quit, a abort,\n"
        "  n network on/off, h this list. Ctrl-C asks the task to quit; a second\n"
        "  Ctrl-C kills it.\n"
        "\n"
        "Reporting:\n"
        "  --event-log FILE         write every event as one JSON object per line\n"
        "  --display MODE           live (a status line), events (time-stamped lines)\n"
        "                           or quiet; default live in a terminal, else events\n"
        "  --verbose                show every status report and heartbeat\n"
        "  --help                   this text\n"
        "\n"
        "Exit status:\n"
        "  0    the task finished with status 0\n"
        "  1    the task finished with another status\n"
        "  2    the task asked to be restarted later (and was not restarted)\n"
        "  3    the task ended without a finish or restart file (quit, abort, lost\n"
        "       client, crash)\n"
        "  4    the task was killed after --timeout, by the scenario's kill, or\n"
        "       after a second Ctrl-C\n"
        "  65   --strict, and the job check found errors (the task was not started)\n"
        "  64   bad command line or scenario\n"
        "  66   a job file, disk image or other input is missing or unreadable\n"
        "  73   the slot directory cannot be prepared\n"
        "  127  the task program does not exist or cannot be run\n"
        "\n"
        "Example:\n"
        "  kovra_client --slot slot0 --job vbox_job.xml --image disk.vdi \\\n"
        "      --checkpoint-period 60 --schedule \"at 60 s suspend, at 70 s resume\" \\\n"
        "      --event-log events.jsonl -- /path/to/vmkarta\n";
}

namespace {

// Accepts text only if the whole of it is one finite number, and leaves out untouched otherwise.
// Empty text needs its own test because strtod would return 0 with end on the terminator, which
// looks like success.
bool to_double(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    double v = strtod(text.c_str(), &end);
    // Three different failures meet here: "1.5x" leaves end on the x, "1e999" sets errno for
    // overflow, and "inf" or "nan" parse cleanly but are not finite. Clearing errno beforehand
    // matters, as strtod does not reset it on success.
    if (*end || errno || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool to_int(const std::string& text, int& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    // long may be wider than int, so the range is tested before the cast. The lower bound is
    // written as a subtraction because 2147483648 does not fit a 32-bit long. Base 10 makes "010"
    // ten and stops "0x10" at the x.
    if (*end || errno || v < -2147483647L - 1 || v > 2147483647L) return false;
    out = static_cast<int>(v);
    return true;
}

// A path that ends in a slash gives an empty name, which plain_file_name then refuses;
// "in/data.txt" gives "data.txt".
std::string base_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A slot name must stay inside the slot and leave the client's own files alone.
bool plain_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return false;
    }
    // A job file under one of these names would collide with a file that the client and the task
    // use to talk to each other.
    for (const char* own : {"init_data.xml", "kovra_mmap_file", "kovra_lockfile",
                            "kovra_finish_called", "kovra_temporary_exit", "trickle_up.xml"}) {
        if (name == own) return false;
    }
    // The 10 is the length of both prefixes, which mark upload requests and their answers; a file
    // so named could be taken for one. Shorter names compare as different and pass.
    return name.compare(0, 10, "kovra_ufr_") != 0 && name.compare(0, 10, "kovra_ufs_") != 0;
}

}  // namespace

// Settings are written to o as they are met, and some numbers before their range test, so o may be
// half filled or hold a refused value after ERROR and should not be used then. HELP is returned as
// soon as --help is reached, so an error earlier on the line wins over it.
PARSE_RESULT parse_client_options(int argc, char** argv, CLIENT_OPTIONS& o, std::string& error) {
    std::string job, image, image_name = "vm_image.vdi";
    std::vector<SLOT_FILE> extras;
    int i = 1;
    for (; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--") {
            // Stepping past the "--" leaves i on the program, the same position that the other way
            // out of the loop gives.
            i++;
            break;
        }
        // An argument without two leading dashes ends the options. If it still starts with one
        // dash, such as "-v", it is refused as a mistyped option instead of being run as the
        // program.
        if (arg.size() < 2 || arg[0] != '-' || arg[1] != '-') {
            if (!arg.empty() && arg[0] == '-') {
                error = "unknown option '" + arg + "' (see --help)";
                return PARSE_RESULT::ERROR;
            }
            break;  // the task program
        }
        std::string name = arg, value;
        bool inline_value = false;
        // Only the first '=' splits, so "--file=a.txt=b.txt" gives the name "--file" and the value
        // "a.txt=b.txt", whose own '=' is handled in the --file branch.
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }

        // Options without a value.
        struct FLAG {
            const char* name;
            bool* target;
            bool value;
        };
        // Each row says which field to set and to what, since --no-heartbeat clears a field that
        // the others would set. An option without a value belongs here: the branches further down
        // are reached only after a value has been taken.
        const FLAG flags[] = {
            {"--link", &o.link_files, true},
            {"--window", &o.vbox_window, true},
            {"--sandbox", &o.sandbox, true},
            {"--vm-extensions-disabled", &o.vm_extensions_disabled, true},
            {"--client-pid", &o.give_client_pid, true},
            {"--no-heartbeat", &o.heartbeat, false},
            {"--network-off", &o.network_suspended, true},
            {"--verbose", &o.verbose, true},
            {"--restart-killed", &o.restart_killed, true},
            {"--strict", &o.strict, true},
            {"--keep-vm", &o.keep_vm, true},
        };
        if (name == "--help") return PARSE_RESULT::HELP;
        bool matched = false;
        for (const FLAG& f : flags) {
            if (name == f.name) {
                if (inline_value) {
                    error = "option " + name + " takes no value";
                    return PARSE_RESULT::ERROR;
                }
                *f.target = f.value;
                matched = true;
            }
        }
        if (matched) continue;

        // The next argument is taken as it is, even with a leading dash, which lets
        // "--upload-status -163" work. Advancing i here keeps the loop from reading the value as
        // an option.
        if (!inline_value) {
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value (see --help)";
                return PARSE_RESULT::ERROR;
            }
            value = argv[++i];
        }
        // Returns ERROR as well as filling in the message, so that a branch can refuse its value
        // in one return statement. The captures are references, so it quotes the current name and
        // value.
        auto bad = [&](const char* expected) {
            error = "option " + name + ": '" + value + "' is not " + expected;
            return PARSE_RESULT::ERROR;
        };
        double d = 0;
        int n = 0;
        if (name == "--slot") {
            o.slot_dir = value;
        } else if (name == "--job") {
            job = value;
        } else if (name == "--image") {
            image = value;
        } else if (name == "--image-name") {
            // The name is only remembered here and joined to the image after the loop, so --image
            // and --image-name may come in either order.
            if (!plain_file_name(value)) return bad("a plain file name that is not one of the client's own");
            image_name = value;
        } else if (name == "--file") {
            SLOT_FILE f;
            // The first '=' separates source from slot name, so a source path cannot contain one.
            // "in/a.txt=b.txt" is placed as "b.txt", and plain "in/a.txt" as "a.txt". The name is
            // checked in both cases, because one derived from the path can also clash with the
            // client's files.
            size_t at = value.find('=');
            f.source = at == std::string::npos ? value : value.substr(0, at);
            f.name = at == std::string::npos ? base_name(value) : value.substr(at + 1);
            f.what = "file";
            if (f.source.empty()) return bad("FILE or FILE=NAME");
            if (!plain_file_name(f.name)) {
                return bad("FILE=NAME with a plain file name that is not one of the client's own");
            }
            extras.push_back(f);
        } else if (name == "--result") {
            o.result_name = value;
        } else if (name == "--wu") {
            o.wu_name = value;
        } else if (name == "--app") {
            o.app_name = value;
        } else if (name == "--slot-number") {
            if (!to_int(value, o.slot_number) || o.slot_number < 0) return bad("a slot number");
        } else if (name == "--checkpoint-period") {
            if (!to_double(value, o.checkpoint_period) || o.checkpoint_period < 0) {
                return bad("a number of seconds");
            }
        } else if (name == "--ncpus") {
            if (!to_double(value, o.ncpus) || o.ncpus <= 0) return bad("a positive number");
        } else if (name == "--client-version") {
            // The trailing %c converts only if something follows the third number, which makes the
            // count exact: "7.24.1" converts 3 items, "7.24.1b" converts 4 and "7.24" only 2.
            char tail = 0;
            if (sscanf(value.c_str(), "%d.%d.%d%c", &o.client_major, &o.client_minor,
                       &o.client_release, &tail) != 3) {
                return bad("a version X.Y.Z");
            }
        } else if (name == "--features") {
            o.features = value;
            // Recorded apart from the text so that an empty list given by the user differs from no
            // --features at all.
            o.features_given = true;
        } else if (name == "--cpu-limit") {
            if (!to_double(value, o.cpu_limit) || o.cpu_limit < 0 || o.cpu_limit > 100) {
                return bad("a percentage from 0 to 100");
            }
        } else if (name == "--max-up" || name == "--max-down" || name == "--daily-xfer-mb" ||
                   name == "--wu-cpu-time" || name == "--starting-elapsed" ||
                   name == "--max-wss") {
            // These options share one rule, so the value is checked once in d and then stored by
            // name. Another option added to this group needs both a place in the condition above
            // and a line below, or its value is dropped.
            if (!to_double(value, d) || d < 0) return bad("a number of 0 or more");
            if (name == "--max-up") o.max_bytes_up = d;
            if (name == "--max-down") o.max_bytes_down = d;
            if (name == "--daily-xfer-mb") o.daily_xfer_mb = d;
            if (name == "--wu-cpu-time") o.wu_cpu_time = d;
            if (name == "--starting-elapsed") o.starting_elapsed_time = d;
            if (name == "--max-wss") o.max_wss = d;
        } else if (name == "--daily-xfer-days") {
            if (!to_int(value, o.daily_xfer_days) || o.daily_xfer_days < 0) {
                return bad("a number of days");
            }
        } else if (name == "--project-dir") {
            o.project_dir = value;
        } else if (name == "--project-prefs") {
            o.project_prefs_file = value;
        } else if (name == "--user-name") {
            o.user_name = value;
        } else if (name == "--team-name") {
            o.team_name = value;
        } else if (name == "--authenticator-file") {
            o.authenticator_file = value;
        } else if (name == "--schedule") {
            // The message is left to parse_scenario, which is handed error. Steps from --schedule
            // and --scenario go to the same o.scenario.
            if (!parse_scenario(value, "--schedule", o.scenario, error)) return PARSE_RESULT::ERROR;
        } else if (name == "--scenario") {
            std::string text;
            if (!read_whole_file(value, text)) {
                error = "cannot read the scenario file '" + value + "': " + strerror(errno);
                return PARSE_RESULT::ERROR;
            }
            if (!parse_scenario(text, value, o.scenario, error)) return PARSE_RESULT::ERROR;
        } else if (name == "--upload-status") {
            if (!to_int(value, o.upload_status)) return bad("an integer");
            // The flag is needed because 0 is a valid status to force, so the number alone cannot
            // show that the option was given.
            o.upload_status_given = true;
        } else if (name == "--upload-dir") {
            o.upload_dir = value;
        } else if (name == "--timeout") {
            if (!to_double(value, o.timeout) || o.timeout <= 0) return bad("a positive number of seconds");
        } else if (name == "--restarts") {
            // Parsed into n first, so o.restarts changes only for an accepted count; 0 is allowed.
            if (!to_int(value, n) || n < 0) return bad("a count of 0 or more");
            o.restarts = n;
        } else if (name == "--restart-delay") {
            if (!to_double(value, o.restart_delay) || o.restart_delay < 0) {
                return bad("a number of seconds");
            }
        } else if (name == "--event-log") {
            o.event_log = value;
        } else if (name == "--display") {
            if (value == "live") o.display = DISPLAY::LIVE;
            else if (value == "events") o.display = DISPLAY::EVENTS;
            else if (value == "quiet") o.display = DISPLAY::QUIET;
            else return bad("live, events or quiet");
        } else {
            error = "unknown option '" + name + "' (see --help)";
            return PARSE_RESULT::ERROR;
        }
    }
    // Both ways out of the loop leave i on the program; reaching argc means that only options were
    // given, or nothing after "--".
    if (i >= argc) {
        error = "no task program given (see --help)";
        return PARSE_RESULT::ERROR;
    }
    o.program = argv[i++];
    // Arguments after the program belong to the task even when they look like the emulator's own:
    // in "vmkarta --verbose" the flag is passed on.
    for (; i < argc; i++) o.args.push_back(argv[i]);
    // This waits for the end of the loop because --result may come after other options and the
    // default must follow its final value.
    if (o.wu_name.empty()) o.wu_name = o.result_name;

    // The list is rebuilt in a fixed order, job, then image, then the --file entries as given,
    // whatever their order on the command line. An --image-name without --image has no effect, as
    // the name is used only together with an image.
    o.files.clear();
    if (!job.empty()) o.files.push_back({job, "vbox_job.xml", "job description"});
    if (!image.empty()) o.files.push_back({image, image_name, "disk image"});
    o.files.insert(o.files.end(), extras.begin(), extras.end());
    return PARSE_RESULT::RUN;
}

}  // namespace clientsim
