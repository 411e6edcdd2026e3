#include "informational.h"

#include <cstdio>
#include <cstring>

#include "app_ipc.h"
#include "check/job_check.h"
#include "driver/command_line.h"
#include "driver/version.h"

namespace {

const char* const USAGE =
    "Usage: vmkarta [--trickle SECONDS] [--ncpus N] [--memory_size_mb MB] [--vmimage N]\n"
    "               [--register_only]\n"
    "       vmkarta --check [FILE] [--commands]\n"
    "       vmkarta --help | --version\n"
    "\n"
    "vmkarta runs one volunteer-computing task inside a VirtualBox virtual machine.\n"
    "The KOVRA client starts it in the task's slot directory, which holds the job\n"
    "description vbox_job.xml, the disk image vm_image.vdi and the client's task\n"
    "file init_data.xml. vmkarta builds the VM there with VBoxManage, starts it,\n"
    "follows the client's suspend, resume, quit and abort, takes snapshots as\n"
    "checkpoints, and ends when the guest finishes, the job's run time is over or\n"
    "something fails. The slot's stderr.txt tells how it went; its last line says\n"
    "in one sentence whether the task finished, failed or will be retried.\n"
    "\n"
    "Options the client passes (from the application's command line):\n"
    "  --trickle SECONDS     send a trickle message with the elapsed time this often\n"
    "  --ncpus N             give the VM N processors (rounded up)\n"
    "  --memory_size_mb MB   give the VM this much memory instead of the job's\n"
    "  --vmimage N           boot the disk image vm_image_N.vdi\n"
    "  --register_only       stop once the VM is registered\n"
    "\n"
    "For project authors:\n"
    "  --check [FILE]        check a job description (default: vbox_job.xml in the\n"
    "                        current directory) before any VM exists; each finding\n"
    "                        names its line and a fix. Exit status 0 when the job\n"
    "                        is sound (warnings may remain), 1 with errors, 2 when\n"
    "                        the file cannot be read\n"
    "  --check [FILE] --commands\n"
    "                        also print, in order, the VBoxManage command lines that\n"
    "                        starting the job runs on a fresh host, worked out\n"
    "                        without VirtualBox\n"
    "  --help, -h            this text\n"
    "  --version             the version and the commit it was built from\n"
    "\n"
    "The job description's elements are described in docs/job-description.md; to\n"
    "try a job without a client, see sim/README-client.md (kovra_client).\n";

// "--check [FILE] [--commands]" from the arguments after "--check".
int run_check(int argc, const char* const* argv, int first) {
    JOB_CHECK_INPUT input;
    bool file_given = false;
    for (int i = first; i < argc; i++) {
        if (!strcmp(argv[i], "--commands")) {
            input.plan_commands = true;
        } else if (argv[i][0] == '-' || file_given) {
            fprintf(stderr, "vmkarta: --check takes one job file and --commands, not '%s'\n%s",
                    argv[i], USAGE);
            return JOB_CHECK_UNREADABLE;
        } else {
            input.path = argv[i];
            file_given = true;
        }
    }
    JOB_CHECK_RESULT result = check_job(input);
    std::string report = job_check_report(input.path, result, input.plan_commands);
    fputs(report.c_str(), stdout);
    fflush(stdout);
    return result.status;
}

// True when the working directory holds a task file a client wrote: the
// runtime's own test for standalone mode, made without its side effects.
bool started_by_client() {
    FILE* f = fopen("init_data.xml", "r");
    if (!f) return false;
    APP_INIT_DATA aid;
    aid.clear();
    bool parsed = parse_init_data_file(f, aid) == 0;
    fclose(f);
    return parsed;
}

}  // namespace

int refuse_mistyped_arguments(int argc, const char* const* argv) {
    DRIVER_OPTIONS options;
    parse_command_line(argc, argv, options);
    if (options.ignored.empty() || started_by_client()) return -1;
    // A standalone run works on the author's own files in this directory;
    // one typo must not run a whole job on them.
    for (const std::string& what : options.ignored) {
        fprintf(stderr, "vmkarta: %s: nothing was started\n", what.c_str());
    }
    std::string usage = USAGE;
    fputs(usage.substr(0, usage.find("\n\n") + 1).c_str(), stderr);
    return 2;
}

const char* vmkarta_usage_text() {
    return USAGE;
}

std::string vmkarta_version_text() {
    return std::string("vmkarta ") + VMKARTA_VERSION;
}

std::string vmkarta_build_commit_text() {
    // The build passes the commit in; a build that was not told says so
    // rather than guess, so a crash report is never matched to wrong sources.
#ifdef VMKARTA_BUILD_COMMIT
    const char* commit = VMKARTA_BUILD_COMMIT;
#else
    const char* commit = "";
#endif
    if (!*commit) return "built from an unknown commit";
    return std::string("built from commit ") + commit;
}

int run_informational_command(int argc, const char* const* argv) {
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            fputs(USAGE, stdout);
            fflush(stdout);
            return 0;
        }
        if (!strcmp(argv[i], "--version")) {
            printf("%s\n%s\n", vmkarta_version_text().c_str(),
                   vmkarta_build_commit_text().c_str());
            fflush(stdout);
            return 0;
        }
        if (!strcmp(argv[i], "--check")) return run_check(argc, argv, i + 1);
    }
    return -1;
}
