// Whether the task's VM runs without hardware acceleration (VT-x/AMD-V), and
// why: decided once from what the driver told of the task and the VM's CPU
// count. VM creation logs the reasons and switches acceleration off; the job
// check explains the same reasons in its own words, so the two cannot differ.
#ifndef VMKARTA_VM_ACCELERATION_H
#define VMKARTA_VM_ACCELERATION_H

#include <string>
#include <vector>

struct VM_TASK_CONTEXT;

// One reason to run without hardware acceleration.
enum class ACCELERATION_OFF {
    NO_CPU_EXTENSIONS,  // the processor features name neither "vmx" nor "svm"
    UNDER_HYPERVISOR,   // the processor features name "hypervisor": the host is itself a VM
    FAILED_BEFORE,      // a client after 7.2.16 saw acceleration fail in an earlier run
    LEGACY_FALLBACK,    // a client up to 7.2.16 runs a one-CPU task without it after a failure
};

// What is said of a reason.
struct ACCELERATION_OFF_TEXT {
    const char* log_line;     // what VM creation logs
    const char* note;         // a further line VM creation logs after it, or null
    bool about_features;      // the check's words follow "the processor features (from ...) "
    const char* check_words;  // how the job check explains it
};

// The decision: acceleration is off when there is any reason, in the order
// VM creation logs them.
struct ACCELERATION_DECISION {
    std::vector<ACCELERATION_OFF> reasons;
    // True when VM creation switches acceleration off.
    bool turned_off() const { return !reasons.empty(); }
};

// The decision for a task (its processor features, client version and
// vm_extensions_disabled) whose VM has `cpu_count` CPUs. Features are a
// blank-separated list, matched by whole word: "vmxe" is not "vmx".
ACCELERATION_DECISION decide_acceleration(const VM_TASK_CONTEXT& task, int cpu_count);

// What is said of `reason`.
const ACCELERATION_OFF_TEXT& acceleration_off_text(ACCELERATION_OFF reason);

// True when the blank-separated list `features` holds the word `feature`.
bool has_processor_feature(const std::string& features, const char* feature);

#endif
