#include <sys/wait.h>

#include <cstdio>

#include "client_vboxmanage.h"

namespace clientsim {

namespace {

// The argument in single quotes for the shell.
std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace

bool vboxmanage(const std::vector<std::string>& args, std::string& output) {
    output.clear();
    std::string line = "VBoxManage -q";
    for (const std::string& a : args) line += " " + shell_quoted(a);
    line += " 2>&1";
    FILE* p = popen(line.c_str(), "r");
    if (!p) return false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    int status = pclose(p);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace clientsim
