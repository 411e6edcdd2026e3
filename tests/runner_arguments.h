// What the command runner hands `VBoxManage` for recorded command lines, to
// show that hostile values stay single literal arguments.
#pragma once

#include <string>
#include <vector>

#include "vbox_common.h"

// Each recorded command line split into its arguments as the runner splits
// it, every argument as "<arg>" on a line of its own; the text of all lines.
inline std::string runner_arguments(const std::vector<std::string>& command_lines) {
    std::string args;
    for (const std::string& line : command_lines) {
        for (const std::string& a : vbm_split(line)) args += "<" + a + ">\n";
    }
    return args;
}
