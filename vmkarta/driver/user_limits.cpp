#include "driver/user_limits.h"

#include "app_ipc.h"
#include "vm/vboxmanage.h"

void set_throttles(APP_INIT_DATA& aid, VBOX_VM& vm) {
    double cpu_limit = aid.global_preferences.cpu_usage_limit;
    if (cpu_limit == 0) cpu_limit = 100;
    vm.set_cpu_usage(cpu_limit < 1 ? 1 : int(cpu_limit));

    // The smaller of the two limits that are set (0 means unlimited).
    double down = aid.global_preferences.max_bytes_sec_down;
    double up = aid.global_preferences.max_bytes_sec_up;
    double limit;
    if (down == 0) {
        limit = up;
    } else if (up == 0 || up > down) {
        limit = down;
    } else {
        limit = up;
    }
    // A limit under 1 KB/s is kept at 1 KB/s: VM control reads 0 as no limit at all.
    if (limit != 0) {
        int kilobytes = int(limit / 1024);
        vm.set_network_usage(kilobytes < 1 ? 1 : kilobytes);
    }
}
