// What the stand-in tells about the host it runs on: the facts that
// "list hostinfo", "list bridgedifs" and the VM log print.
#pragma once

#include <string>
#include <vector>

namespace vboxsim {

struct HostFacts {
    long cpus = 1;
    unsigned long long total_mb = 0, free_mb = 0;
    std::string os_name, os_release, os_version;
};

// The host's processors, memory and operating system as they are now.
HostFacts host_facts();
// The user's own directory: HOME, else "/tmp" (USERPROFILE on Windows).
std::string user_profile_dir();
// The host's network interfaces that a VM may bridge to (no loopback).
std::vector<std::string> host_interfaces();
// The interface's hardware address as "aa:bb:cc:dd:ee:ff"; empty when unknown.
std::string interface_mac(const std::string& name);
// name matches the shell pattern ("*", "?", "[...]"), as fnmatch without flags.
bool glob_matches(const std::string& pattern, const std::string& name);

}  // namespace vboxsim
