// What the shell hands `VBoxManage` for recorded command lines, to show that
// hostile values stay single literal arguments.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// Runs each command line through /bin/sh with VBoxManage replaced by a
// function that prints every argument as "<arg>" on a line of its own; the
// printed text of all lines. A line the shell fails on fails the test.
inline std::string shell_arguments(const std::vector<std::string>& command_lines) {
    std::string args;
    for (const std::string& line : command_lines) {
        std::string script = "VBoxManage() { for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done; }; " +
                             line;
        std::string quoted;
        for (char ch : script) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        FILE* p = popen(("/bin/sh -c '" + quoted + "'").c_str(), "r");
        EXPECT_NE(p, nullptr) << line;
        if (!p) continue;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) args.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << line;
    }
    return args;
}
