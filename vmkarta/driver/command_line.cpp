#include "driver/command_line.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// True when argv[i] is `word` and a value follows it; i then moves to the
// value. `seen` is set when argv[i] is `word` or the value it took, and a
// `word` that is the last argument is named in `ignored`.
bool take_value(int argc, const char* const* argv, int& i, const char* word, bool& seen,
                std::vector<std::string>& ignored) {
    if (strcmp(argv[i], word) != 0) return false;
    seen = true;
    if (i + 1 >= argc) {
        ignored.push_back(std::string("option '") + word + "' without its value");
        return false;
    }
    i++;
    return true;
}

}  // namespace

void parse_command_line(int argc, const char* const* argv, DRIVER_OPTIONS& options) {
    std::vector<std::string>& ignored = options.ignored;
    for (int i = 1; i < argc; i++) {
        bool seen = false;
        if (take_value(argc, argv, i, "--trickle", seen, ignored)) options.trickle_period = atof(argv[i]);
        if (take_value(argc, argv, i, "--ncpus", seen, ignored)) options.ncpus = atof(argv[i]);
        if (take_value(argc, argv, i, "--memory_size_mb", seen, ignored)) {
            options.memory_size_mb = atof(argv[i]);
        }
        if (take_value(argc, argv, i, "--vmimage", seen, ignored)) options.vmimage = atoi(argv[i]);
        if (strcmp(argv[i], "--register_only") == 0) {
            options.register_only = true;
            seen = true;
        }
        if (!seen) ignored.push_back(std::string("unknown argument '") + argv[i] + "'");
    }
}
