#include "client_vm_cleanup.h"

#include <cstdio>
#include <vector>

#include "client_vboxmanage.h"
#include "md5.h"

namespace clientsim {

namespace {

// The value of `key="value"` or `"key"="value"` lines of machine-readable output.
std::vector<std::pair<std::string, std::string>> pairs_of(const std::string& output) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        start = end + 1;
        // Splits at the first '=', so a value may contain more of them, but a key may not. Lines
        // without one are skipped.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        auto unquote = [](std::string& s) {
            if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
        };
        unquote(key);
        unquote(value);
        out.push_back({key, value});
    }
    return out;
}

// These states have a live VM process, which must be powered off before the VM can be changed or
// unregistered.
bool is_running_state(const std::string& state) {
    for (const char* s : {"running", "paused", "starting", "stopping", "saving", "restoring",
                          "livesnapshotting", "gurumeditation"}) {
        if (state == s) return true;
    }
    return false;
}

// Keeps a long tool message from swamping the report sentence: at most 160 bytes, then "...".
std::string first_line(const std::string& s) {
    std::string line = s.substr(0, s.find('\n'));
    return line.size() > 160 ? line.substr(0, 160) + "..." : line;
}

}  // namespace

std::string task_vm_name(const std::string& result_name) {
    return "kovra_" + md5_string(result_name).substr(0, 16);
}

std::string clean_up_task_vm(const std::string& vm_name) {
    std::string output;
    bool known = vboxmanage({"showvminfo", vm_name, "--machinereadable"}, output);
    std::string state;
    std::vector<std::string> controllers, media;
    for (const auto& kv : pairs_of(output)) {
        if (kv.first == "VMState") state = kv.second;
        if (kv.first.compare(0, 21, "storagecontrollername") == 0) controllers.push_back(kv.second);
    }
    if (!known || state.empty()) return "";
    for (const auto& kv : pairs_of(output)) {
        // "<controller>-<port>-<device>" names an attachment; its value is the medium.
        for (const std::string& c : controllers) {
            if (kv.first.compare(0, c.size() + 1, c + "-") == 0 &&
                kv.first.find("ImageUUID") == std::string::npos && kv.second != "none" &&
                kv.second != "emptydrive") {
                media.push_back(kv.second);
            }
        }
    }
    std::string manual = "remove it with: VBoxManage controlvm " + vm_name +
                         " poweroff; VBoxManage unregistervm " + vm_name;
    bool was_running = is_running_state(state);
    if (was_running && !vboxmanage({"controlvm", vm_name, "poweroff"}, output)) {
        return "could not power off the VM " + vm_name + " that the task left running (" +
               first_line(output) + "); " + manual;
    }
    for (const std::string& c : controllers) {
        vboxmanage({"storagectl", vm_name, "--name", c, "--remove"}, output);
    }
    if (!vboxmanage({"unregistervm", vm_name, "--delete"}, output)) {
        return std::string(was_running ? "powered off" : "found") + " the VM " + vm_name +
               " but could not unregister it (" + first_line(output) + "); " + manual;
    }
    for (const std::string& m : media) vboxmanage({"closemedium", m}, output);
    return was_running ? "powered off and unregistered the VM " + vm_name + " that the task left running"
                       : "unregistered the VM " + vm_name + " that the task left registered (" + state + ")";
}

}  // namespace clientsim
