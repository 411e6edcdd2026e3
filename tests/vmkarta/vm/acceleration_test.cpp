// The one decision on hardware acceleration: from the processor features,
// the client's version, vm_extensions_disabled and the CPU count, whether
// VM creation switches it off and for which reasons.
#include "vm/acceleration.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vm/control.h"

namespace {

using OFF = ACCELERATION_OFF;

VM_TASK_CONTEXT task_with(const char* features, VERSION client, bool vm_extensions_disabled) {
    VM_TASK_CONTEXT task;
    task.processor_features = features;
    task.client_version = client;
    task.vm_extensions_disabled = vm_extensions_disabled;
    return task;
}

const VERSION NEW_CLIENT = {7, 24, 1};
const VERSION FIRST_NEW_CLIENT = {7, 2, 17};
const VERSION OLD_CLIENT = {7, 2, 16};

TEST(Acceleration, DecisionFromTaskAndCpuCount) {
    struct CASE {
        const char* name;
        const char* features;
        VERSION client;
        bool vm_extensions_disabled;
        int cpus;
        std::vector<OFF> reasons;
    };
    const CASE cases[] = {
        {"vmx", "fpu vme vmx sse2", NEW_CLIENT, false, 1, {}},
        {"svm", "fpu svm", NEW_CLIENT, false, 4, {}},
        {"vmx alone", "vmx", NEW_CLIENT, false, 2, {}},
        {"tab-separated", "fpu\tvmx\tsse2", NEW_CLIENT, false, 2, {}},
        {"neither", "fpu sse2", NEW_CLIENT, false, 2, {OFF::NO_CPU_EXTENSIONS}},
        {"no features", "", NEW_CLIENT, false, 2, {OFF::NO_CPU_EXTENSIONS}},
        // Names that hold "vmx" or "svm" are other features.
        {"vmxe", "fpu vmxe sse2", NEW_CLIENT, false, 2, {OFF::NO_CPU_EXTENSIONS}},
        {"svm inside a word", "fpu xsvmx", NEW_CLIENT, false, 2, {OFF::NO_CPU_EXTENSIONS}},
        {"hypervisor", "vmx hypervisor", NEW_CLIENT, false, 2, {OFF::UNDER_HYPERVISOR}},
        {"hypervisor, no vmx", "fpu sse2 hypervisor", NEW_CLIENT, false, 2,
         {OFF::NO_CPU_EXTENSIONS, OFF::UNDER_HYPERVISOR}},
        {"hypervisor inside a word", "vmx hypervisor_lite", NEW_CLIENT, false, 2, {}},
        {"new client, failed before", "vmx", FIRST_NEW_CLIENT, true, 2, {OFF::FAILED_BEFORE}},
        {"new client, failed before, one CPU", "vmx", FIRST_NEW_CLIENT, true, 1, {OFF::FAILED_BEFORE}},
        {"new client, no vmx, failed before", "fpu", NEW_CLIENT, true, 2,
         {OFF::NO_CPU_EXTENSIONS, OFF::FAILED_BEFORE}},
        // A client up to 7.2.16 cannot say whether acceleration failed; it
        // runs a one-CPU task after a failure.
        {"old client, one CPU", "vmx", OLD_CLIENT, false, 1, {OFF::LEGACY_FALLBACK}},
        {"old client, one CPU, failed before", "vmx", OLD_CLIENT, true, 1, {OFF::LEGACY_FALLBACK}},
        {"old client, two CPUs", "vmx", OLD_CLIENT, true, 2, {}},
        {"old client, one CPU, under a hypervisor", "svm hypervisor", OLD_CLIENT, false, 1,
         {OFF::UNDER_HYPERVISOR, OFF::LEGACY_FALLBACK}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        ACCELERATION_DECISION d =
            decide_acceleration(task_with(c.features, c.client, c.vm_extensions_disabled), c.cpus);
        EXPECT_EQ(d.reasons, c.reasons);
        EXPECT_EQ(d.turned_off(), !c.reasons.empty());
    }
}

}  // namespace
