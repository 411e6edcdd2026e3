// The driver's command line: periodic trickle, CPU and memory overrides, the
// numbered disk image, and registration without a start.
#ifndef VMKARTA_DRIVER_COMMAND_LINE_H
#define VMKARTA_DRIVER_COMMAND_LINE_H

#include <string>
#include <vector>

struct DRIVER_OPTIONS {
    double trickle_period = 0;  // "--trickle": seconds of elapsed time between trickles; 0 none
    double ncpus = 0;           // "--ncpus": CPU override; 0 none
    double memory_size_mb = 0;  // "--memory_size_mb": memory override in MB; 0 none
    int vmimage = 0;            // "--vmimage": numbered disk image; 0 the default image
    bool register_only = false; // "--register_only": register the VM and stop
    // What the parse passed over, one phrase each in command-line order:
    // "unknown argument '--chek'", "option '--ncpus' without its value".
    std::vector<std::string> ignored;
};

// Reads argv[1..argc-1] into `options`. Each argument is compared with the
// option words in the order above; an option with a value takes the next
// argument (atof/atoi, so non-numbers give 0), and the remaining comparisons
// for that position are made against the value. An option with a value that
// is the last argument, and every unknown argument, is ignored and named in
// `options.ignored`.
void parse_command_line(int argc, const char* const* argv, DRIVER_OPTIONS& options);

#endif
