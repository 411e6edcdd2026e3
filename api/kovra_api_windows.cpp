// The split of a task process into a relaying master and a worker child
// (fork_worker) needs fork, which Windows does not have: start-up fails as a
// failed fork does on POSIX hosts, with ERR_FORK.
#include "error_numbers.h"
#include "kovra_api.h"
#include "runtime_state.h"

int kovra_runtime::init_split_process(KOVRA_OPTIONS&) {
    return ERR_FORK;
}
