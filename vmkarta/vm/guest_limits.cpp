#include "vm/guest_limits.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "job/log.h"
#include "vm/control.h"
#include "vm/output_labels.h"

namespace {

// The whole number that starts the text after the first form of `label`
// (blanks skipped); 0 when the label is missing or no positive number follows.
long long number_after(const std::string& text, const VBOX_LABEL& label) {
    VBOX_LABEL_AT at = find_label(text, label, false);
    if (at.pos == std::string::npos) return 0;
    const char* p = text.c_str() + at.pos + at.length;
    while (*p == ' ' || *p == '\t') p++;
    if (*p < '0' || *p > '9') return 0;
    errno = 0;
    char* end;
    long long value = strtoll(p, &end, 10);
    if (errno || value < 0) return 0;
    return value;
}

// `value` within [low, high], a bound of 0 being no bound.
long long within(long long value, long long low, long long high) {
    if (high > 0 && value > high) return high;
    if (low > 0 && value < low) return low;
    return value;
}

}  // namespace

VBOX_GUEST_LIMITS parse_guest_limits(const std::string& properties) {
    VBOX_GUEST_LIMITS limits;
    limits.min_cpus = number_after(properties, MIN_GUEST_CPUS_LABEL);
    limits.max_cpus = number_after(properties, MAX_GUEST_CPUS_LABEL);
    limits.min_memory_mb = number_after(properties, MIN_GUEST_RAM_LABEL);
    limits.max_memory_mb = number_after(properties, MAX_GUEST_RAM_LABEL);
    return limits;
}

void apply_guest_limits(VBOX_BASE& vm) {
    const VBOX_GUEST_LIMITS& limits = vm.virtualbox.guest_limits;

    // The count is decimal text made at start-up; anything else is left to VirtualBox.
    char* end;
    errno = 0;
    long long cpus = strtoll(vm.cpu_count.c_str(), &end, 10);
    if (!vm.cpu_count.empty() && !*end && !errno) {
        long long used = within(cpus, limits.min_cpus, limits.max_cpus);
        if (used != cpus) {
            vm.log_line("NOTE: CPU count %lld is %s VirtualBox's %s guest CPU count; using %lld.",
                        cpus, used < cpus ? "above" : "below", used < cpus ? "maximum" : "minimum",
                        used);
            vm.cpu_count = std::to_string(used);
        }
    }

    // Compared as a double: a job may state any size, even past the
    // integers; a size that is no number counts as below the minimum.
    double memory = vm.job.memory_size_mb;
    const char* change = nullptr;
    double used = memory;
    if (limits.min_memory_mb > 0 && !(memory >= double(limits.min_memory_mb))) {
        change = "below VirtualBox's minimum";
        used = double(limits.min_memory_mb);
    } else if (limits.max_memory_mb > 0 && memory > double(limits.max_memory_mb)) {
        change = "above VirtualBox's maximum";
        used = double(limits.max_memory_mb);
    }
    if (change) {
        vm.log_line("NOTE: Memory size %.0fMB is %s guest RAM size; using %.0fMB.", memory, change,
                    used);
        vm.job.memory_size_mb = used;
    }
}
