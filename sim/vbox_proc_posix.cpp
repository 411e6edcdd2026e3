#include "vbox_proc.h"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "vbox_fs.h"
#include "vbox_text.h"

namespace vboxsim {

unsigned long long process_start_ticks(int pid) {
    if (pid <= 0) return 0;
    std::string stat;
    if (!read_file(strprintf("/proc/%d/stat", pid), stat)) return 0;
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= stat.size()) return 0;
    // Fields after the command name: state is field 3, starttime field 22.
    std::vector<std::string> fields = split(stat.substr(close_paren + 2), ' ');
    if (fields.size() < 20) return 0;
    if (fields[0] == "Z" || fields[0] == "X" || fields[0] == "x") return 0;
    return strtoull(fields[19].c_str(), nullptr, 10);
}

void signal_vm(int vm_pid, unsigned long long vm_start, int guest_pgid, unsigned long long guest_start,
               int sig) {
    if (vm_pid > 0 && process_alive(vm_pid, vm_start)) kill(vm_pid, sig);
    if (guest_pgid > 0 && (process_alive(guest_pgid, guest_start) || process_start_ticks(guest_pgid) == 0))
        kill(-guest_pgid, sig);
}

void signal_process(int pid, unsigned long long start, int sig) {
    if (pid > 0 && process_alive(pid, start)) kill(pid, sig);
}

void kill_self() {
    kill(getpid(), SIGKILL);
    _exit(137);
}

int parent_pid() { return static_cast<int>(getppid()); }

void wait_forever() {
    for (;;) pause();
}

void kill_guest_group(int guest_pgid, unsigned long long guest_start) {
    if (guest_pgid <= 0) return;
    if (process_alive(guest_pgid, guest_start) || process_start_ticks(guest_pgid) == 0) {
        kill(-guest_pgid, SIGCONT);
        kill(-guest_pgid, SIGKILL);
    }
}

}  // namespace vboxsim
