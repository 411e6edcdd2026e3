// What the job check reads of this machine on Windows: the processor's own
// answer (CPUID) for its virtualisation features, the system's for its
// memory and processors.
#include <windows.h>
#include <cpuid.h>

#include "check/host_platform.h"

std::string this_machines_features() {
    unsigned int eax, ebx, ecx, edx;
    std::string features;
    auto add = [&features](const char* name) {
        if (!features.empty()) features += ' ';
        features += name;
    };
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        if (edx & (1u << 6)) add("pae");
        if (edx & (1u << 26)) add("sse2");
        if (ecx & (1u << 5)) add("vmx");
    }
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) {
        if (edx & (1u << 20)) add("nx");
        if (edx & (1u << 29)) add("lm");
        if (ecx & (1u << 2)) add("svm");
    }
    return features;
}

bool this_machines_memory(double& bytes) {
    MEMORYSTATUSEX status;
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return false;
    bytes = double(status.ullTotalPhys);
    return true;
}

int this_machines_processors() {
    DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count > 0 ? int(count) : 1;
}
