#include "driver/command_line.h"

#include <cstdlib>
#include <cstring>

namespace {

// True when argv[i] is `word` and a value follows it; i then moves to the value.
bool take_value(int argc, const char* const* argv, int& i, const char* word) {
    if (strcmp(argv[i], word) != 0 || i + 1 >= argc) return false;
    i++;
    return true;
}

}  // namespace

void parse_command_line(int argc, const char* const* argv, DRIVER_OPTIONS& options) {
    for (int i = 1; i < argc; i++) {
        if (take_value(argc, argv, i, "--trickle")) options.trickle_period = atof(argv[i]);
        if (take_value(argc, argv, i, "--ncpus")) options.ncpus = atof(argv[i]);
        if (take_value(argc, argv, i, "--memory_size_mb")) options.memory_size_mb = atof(argv[i]);
        if (take_value(argc, argv, i, "--vmimage")) options.vmimage = atoi(argv[i]);
        if (strcmp(argv[i], "--register_only") == 0) options.register_only = true;
    }
}
