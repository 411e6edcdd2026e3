// What the command runner hands `VBoxManage` for recorded commands, to show
// that hostile values stay single literal arguments.
#pragma once

#include <string>
#include <vector>

// Each recorded argument vector, every argument as "<arg>" on a line of its
// own; the text of all lines.
inline std::string runner_arguments(const std::vector<std::vector<std::string>>& argument_vectors) {
    std::string args;
    for (const std::vector<std::string>& argv : argument_vectors) {
        for (const std::string& a : argv) args += "<" + a + ">\n";
    }
    return args;
}
