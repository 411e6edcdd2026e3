#include "vbox_proc.h"

#include <unistd.h>

#include "vbox_text.h"

namespace vboxsim {

bool process_alive(int pid, unsigned long long start) {
    unsigned long long now = process_start_ticks(pid);
    return now != 0 && (start == 0 || now == start);
}

bool wait_process_gone(int pid, unsigned long long start, double timeout) {
    double deadline = now_seconds() + timeout;
    while (process_alive(pid, start)) {
        if (now_seconds() > deadline) return false;
        usleep(10000);
    }
    return true;
}

}  // namespace vboxsim
