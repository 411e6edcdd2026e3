#include "check/plan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "app_ipc.h"
#include "check/plan_platform.h"
#include "clock.h"
#include "filesys.h"
#include "kovra_api.h"
#include "str_util.h"
#include "vm/names.h"
#include "vm/vboxmanage.h"

const char* const PLANNED_VIRTUALBOX_VERSION = "7.0.20r163906";

namespace {

// Records each command's display text and answers as a host on which
// VirtualBox has never seen the task's VM or its disks; waits take no time,
// and the host's processes and disk are not looked at.
class PLAN_RUNNER : public VBOXMANAGE_RUNNER,
                    public KOVRA_CLOCK,
                    public PROCESS_CONTROL,
                    public FREE_SPACE_PROBE {
public:
    std::vector<std::string> commands;
    std::string version = PLANNED_VIRTUALBOX_VERSION;
    bool created = false;
    bool started = false;
    double clock = 0;

    int execute(const VBM_COMMAND& command, double, std::string& output, int& exit_status,
                CLIENT_STOP_SOURCE*) override {
        commands.push_back(command.display());
        exit_status = 0;
        // The host answers by the command's first two arguments.
        auto arg = [&command](size_t k) {
            return k < command.arguments.size() ? command.arguments[k].text : std::string();
        };
        const std::string verb = arg(0), object = arg(1);
        if (verb == "--version") {
            output += version + "\n";
        } else if (verb == "list" && object == "hostinfo") {
            output += "Host Information:\n\nProcessor count: 1\n";
        } else if (verb == "list" && object == "bridgedifs") {
            output += "Name:            <first bridgeable host interface>\n";
        } else if (verb == "list" && object == "extpacks") {
            output += "Extension Packs: 1\nPack no. 0:   Oracle VM VirtualBox Extension Pack\n"
                      "VRDE Module:  VBoxVRDP\n";
        } else if (verb == "showvminfo") {
            if (created) {
                output += "name=\"" + object + "\"\nVMState=\"poweroff\"\n";
            } else {
                output += "VBoxManage: error: Could not find a registered machine\n"
                          "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)\n";
                exit_status = 1;
            }
        } else if (verb == "showhdinfo") {
            output += "VBoxManage: error: Could not find file for the medium (VERR_FILE_NOT_FOUND)\n"
                      "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004)\n";
            exit_status = 1;
        } else if (verb == "createvm") {
            created = true;
        } else if (verb == "startvm") {
            started = true;
        }
        return 0;
    }
    void sleep(double seconds) override { clock += seconds; }
    double now() override { return clock; }
    // No VM process ever exists on the plan's host, and its disk has room.
    bool exists(int) override { return false; }
    double tree_cpu_time(int) override { return 0; }
    int kill(int) override { return 0; }
    void set_priority(int, int) override {}
    bool free_bytes(const std::string&, double&) override { return false; }
};

// The VM control object of the plan: no settings file of an earlier run is
// looked for in the slot.
class PLAN_VM : public vboxmanage::VBOX_VM {
public:
    explicit PLAN_VM(const VM_SURROUNDINGS& surroundings) : vboxmanage::VBOX_VM(surroundings) {}
    bool is_vm_machine_configuration_available() override { return false; }
};

// What VM control is told of the task: the record's host features and the
// client's version. Nothing of the plan may reach outside its scratch
// directory: a sandboxed task would make VirtualBox's directory beside the
// project, so the project directory lies inside the scratch directory.
VM_TASK_CONTEXT plan_task_context(const APP_INIT_DATA& aid, const std::string& scratch) {
    VM_TASK_CONTEXT task = vm_task_context(aid);
    task.using_sandbox = false;
    task.project_dir = scratch + "/project";
    return task;
}

}  // namespace

JOB_PLAN plan_job_start(const VBOX_JOB& job, const std::string& slot_dir, const APP_INIT_DATA& aid,
                        const std::string& virtualbox_version) {
    JOB_PLAN plan;
    std::string folder = temporary_folder();
    std::string scratch = folder + "/vmkarta_plan.XXXXXX";
    if (!make_unique_folder(scratch)) {
        plan.result = -1;
        plan.failure = "the plan's scratch folder cannot be made in " + folder + " (" +
                       strerror(errno) + "); set TMPDIR to a folder that can be written";
        return plan;
    }
    // The VM object's log lines are the plan's workings, not the user's.
    FILE* quiet = fopen(NULL_DEVICE, "w");
    if (!quiet) {
        remove_folder(scratch);
        plan.result = -1;
        plan.failure = std::string(NULL_DEVICE) + " cannot be opened (" + strerror(errno) + ")";
        return plan;
    }
    PLAN_RUNNER runner;
    if (!virtualbox_version.empty()) runner.version = virtualbox_version;
    runner.clock = dtime();
    {
        // Commands name the job's directory as the slot; what the VM object
        // writes of its own (trace, floppy image, log copies) and
        // VirtualBox's home stay in the scratch directory.
        VM_SURROUNDINGS surroundings;
        surroundings.runner = &runner;
        surroundings.clock = &runner;
        surroundings.slot_directory = slot_dir;
        surroundings.files_directory = scratch;
        surroundings.virtualbox_home = scratch;
        surroundings.processes = &runner;
        surroundings.free_space = &runner;
        surroundings.log = quiet;
        PLAN_VM vm(surroundings);
        vm.job = job;
        vm.task = plan_task_context(aid, scratch);
        set_vm_names(vm, aid, false, 0);
        set_cpu_count_and_memory(vm, aid, 0, 0);
        // VM creation decides from the same task and CPU count.
        plan.acceleration = decide_acceleration(vm.task, atoi(vm.cpu_count.c_str()));
        std::string message;
        vm.initialize();
        vm.is_system_ready(message);
        plan.result = vm.run(false, [] { return false; });
    }
    fclose(quiet);
    plan.commands = runner.commands;
    plan.reached_start = runner.started;
    if (plan.reached_start) plan.result = 0;
    clean_out_dir(scratch.c_str());
    remove_folder(scratch);
    return plan;
}
