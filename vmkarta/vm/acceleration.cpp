/*
 * Works out why a VM should run without hardware acceleration and supplies the wording for each
 * reason. The decision takes the processor's feature list, the client's version and the task's CPU
 * count, and gathers reason codes, using a whole-word search for the features. A separate lookup
 * turns one such code into its fixed texts, so the decision itself logs nothing.
 */
#include "vm/acceleration.h"

#include <cstring>
#include <string>

#include "str_util.h"
#include "vm/control.h"

// Compares whole words, not substrings: in "fpu vmx_ept" a search for "vmx" fails, because the
// word there has 7 characters, not 3. White space at the end yields an empty last word, which
// matches no non-empty feature.
bool has_processor_feature(const std::string& features, const char* feature) {
    size_t length = strlen(feature);
    size_t at = 0;
    while (at < features.size()) {
        while (at < features.size() && is_ascii_space(static_cast<unsigned char>(features[at]))) at++;
        size_t end = at;
        while (end < features.size() && !is_ascii_space(static_cast<unsigned char>(features[end]))) end++;
        if (end - at == length && features.compare(at, length, feature) == 0) return true;
        at = end;
    }
    return false;
}

// The checks don't exclude one another, so reasons add up in the order tested: an empty feature
// list with an older client and one CPU gives NO_CPU_EXTENSIONS, then LEGACY_FALLBACK.
ACCELERATION_DECISION decide_acceleration(const VM_TASK_CONTEXT& task, int cpu_count) {
    ACCELERATION_DECISION decision;
    const std::string& features = task.processor_features;
    if (!has_processor_feature(features, "vmx") && !has_processor_feature(features, "svm")) {
        decision.reasons.push_back(ACCELERATION_OFF::NO_CPU_EXTENSIONS);
    }
    if (has_processor_feature(features, "hypervisor")) {
        decision.reasons.push_back(ACCELERATION_OFF::UNDER_HYPERVISOR);
    }
    // FAILED_BEFORE and LEGACY_FALLBACK can't occur together, since the client's version selects
    // which is tested.
    if (is_version_newer(task.client_version, 7, 2, 16)) {
        if (task.vm_extensions_disabled) decision.reasons.push_back(ACCELERATION_OFF::FAILED_BEFORE);
    } else if (cpu_count == 1) {
        // Older clients run a single-CPU task after an acceleration failure,
        // and cannot say whether one happened.
        decision.reasons.push_back(ACCELERATION_OFF::LEGACY_FALLBACK);
    }
    return decision;
}

// The texts are function-local statics, so the returned reference stays valid after the call.
const ACCELERATION_OFF_TEXT& acceleration_off_text(ACCELERATION_OFF reason) {
    static const ACCELERATION_OFF_TEXT NO_CPU_EXTENSIONS = {
        "Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware "
        "acceleration support.",
        nullptr, true, "show neither \"vmx\" nor \"svm\""};
    static const ACCELERATION_OFF_TEXT UNDER_HYPERVISOR = {
        "Running under Hypervisor. Disabling VirtualBox hardware acceleration support.", nullptr,
        true, "show \"hypervisor\" (this is itself a VM, as on a cloud host)"};
    static const ACCELERATION_OFF_TEXT FAILED_BEFORE = {
        "Hardware acceleration failed with previous execution. Disabling VirtualBox hardware "
        "acceleration support.",
        nullptr, false,
        "the client saw hardware virtualisation fail before (vm_extensions_disabled)"};
    static const ACCELERATION_OFF_TEXT LEGACY_FALLBACK = {
        "Legacy fallback configuration detected. Disabling VirtualBox hardware acceleration "
        "support.",
        "NOTE: Upgrading to KOVRA 7.2.16 or better may re-enable hardware acceleration.", false,
        "an old client (before 7.2.16) runs a one-CPU task without it"};
    switch (reason) {
    case ACCELERATION_OFF::NO_CPU_EXTENSIONS:
        return NO_CPU_EXTENSIONS;
    case ACCELERATION_OFF::UNDER_HYPERVISOR:
        return UNDER_HYPERVISOR;
    case ACCELERATION_OFF::FAILED_BEFORE:
        return FAILED_BEFORE;
    // Leaves the switch for the final return, which also serves any value without a case.
    case ACCELERATION_OFF::LEGACY_FALLBACK:
        break;
    }
    return LEGACY_FALLBACK;
}
