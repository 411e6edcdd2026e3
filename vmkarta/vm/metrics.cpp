// The volunteer's limits applied to the VM (CPU cap, network bandwidth, the
// network cable, the VM process's priority) and what the VM consumed (CPU
// time of its process tree, bytes its network devices moved).
#include <cstdlib>
#include <cstring>
#include <string>

#include "job/log.h"
#include "vm/vboxmanage.h"

namespace {

// Nice values of the VM process while it runs in the background and normally.
const int LOWERED_PRIORITY = 10;
const int NORMAL_PRIORITY = 0;

// Sum of every number between "c=\"" and the next double quote.
double sum_of_counters(const std::string& output) {
    const char* marker = "c=\"";
    double sum = 0;
    for (size_t at = output.find(marker); at != std::string::npos; at = output.find(marker, at)) {
        at += strlen(marker);
        size_t end = output.find('"', at);
        sum += atof(output.substr(at, end == std::string::npos ? std::string::npos : end - at).c_str());
    }
    return sum;
}

}  // namespace

namespace vboxmanage {

int VBOX_VM::set_network_access(bool enabled) {
    // Recorded first: the driver mirrors the client's wish, not the command's outcome.
    network_suspended = !enabled;
    std::string output;
    if (enabled) {
        log_line("Enabling network access for VM.");
        return vbm_popen(change({"modifyvm", value(vm_name), "--cableconnected1", "on"}), output,
                         "enable network", VBM_LOG_FAILURE | VBM_RETRY);
    }
    log_line("Disabling network access for VM.");
    return vbm_popen(change({"modifyvm", value(vm_name), "--cableconnected1", "off"}), output, "disable network", VBM_LOG_FAILURE | VBM_RETRY);
}

int VBOX_VM::set_cpu_usage(int percent) {
    log_line("Setting CPU throttle for VM. (%d%%)", percent);
    std::string output;
    return vbm_popen(change({"controlvm", value(vm_name), "cpuexecutioncap", word(std::to_string(percent))}),
                     output, "CPU throttle", VBM_LOG_FAILURE | VBM_RETRY | VBM_NOT_RUNNING_IS_DONE);
}

int VBOX_VM::set_network_usage(int kilobytes) {
    if (kilobytes) {
        log_line("Setting network throttle for VM. (%dKB)", kilobytes);
    } else {
        log_line("Setting network throttle for VM. (1024GB)");
    }
    std::string output;
    if (virtualbox.bandwidth_groups) {
        // The bandwidth group that VM creation attached to the network adapter.
        VBM_COMMAND command = change({"bandwidthctl", value(vm_name), "set", value(vm_name + "_net")});
        if (kilobytes) {
            command << "--limit" << word(std::to_string(kilobytes) + "K");
            return vbm_popen(command, output, "network throttle (set)", VBM_LOG_FAILURE | VBM_RETRY);
        }
        command << "--limit" << "1024G";
        return vbm_popen(command, output, "network throttle (set default value)", VBM_LOG_FAILURE | VBM_RETRY);
    }
    return vbm_popen(change({"modifyvm", value(vm_name), "--nicspeed1", word(std::to_string(kilobytes))}),
                     output, "network throttle", VBM_LOG_FAILURE | VBM_RETRY);
}

void VBOX_VM::lower_vm_process_priority() {
    // Priority 0 of setpriority names the calling process: never renice ourselves.
    if (vm_pid) surroundings.processes->set_priority(vm_pid, LOWERED_PRIORITY);
}

void VBOX_VM::reset_vm_process_priority() {
    if (vm_pid) surroundings.processes->set_priority(vm_pid, NORMAL_PRIORITY);
}

double VBOX_VM::get_vm_cpu_time() {
    // No process known yet: nothing to measure, and a process listing spared.
    if (vm_pid) {
        double cpu_time = surroundings.processes->tree_cpu_time(vm_pid);
        if (cpu_time > current_cpu_time) current_cpu_time = cpu_time;
    }
    return current_cpu_time;
}

int VBOX_VM::get_vm_network_bytes_sent(double& bytes) {
    std::string output;
    int retval = vbm_popen(
        query({"debugvm", value(vm_name), "statistics", "--pattern", value("/Devices/*/TransmitBytes")}), output, "get bytes sent", VBM_LOG_FAILURE | VBM_RETRY | VBM_NOT_RUNNING_IS_DONE);
    if (retval) return retval;
    bytes = sum_of_counters(output);
    return 0;
}

int VBOX_VM::get_vm_network_bytes_received(double& bytes) {
    std::string output;
    int retval = vbm_popen(
        query({"debugvm", value(vm_name), "statistics", "--pattern", value("/Devices/*/ReceiveBytes")}), output, "get bytes received", VBM_LOG_FAILURE | VBM_RETRY | VBM_NOT_RUNNING_IS_DONE);
    if (retval) return retval;
    bytes = sum_of_counters(output);
    return 0;
}

}  // namespace vboxmanage
