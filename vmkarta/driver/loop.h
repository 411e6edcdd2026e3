// The monitoring loop: once a second until the task ends, poll the VM, obey
// the client and the guest, keep the time accounts, report, checkpoint.
#ifndef VMKARTA_DRIVER_LOOP_H
#define VMKARTA_DRIVER_LOOP_H

#include <optional>

#include "driver/end.h"
#include "driver/state.h"

// One pass: every step in order, ending with the wait that fills the second
// and the elapsed time it counts. The first step that decides on an end of
// the task stops the pass, which hands that END back for the loop to carry
// out; none after it runs.
[[nodiscard]] std::optional<END> run_pass(DRIVER& d);
// Waits out the rest of the second begun at `pass_start`, answering each
// request the client makes beyond `seen` (the request count the pass began
// with) as soon as the runtime records it, and counts the pass's elapsed time
// unless the client or the VM has the task suspended. The END of a request
// that ends the task, handed back at once.
[[nodiscard]] std::optional<END> pace_and_count_time(DRIVER& d, double pass_start, unsigned seen);
// The client's requests carried out between two passes: quit or a lost
// client, abort, suspend or resume (the VM's state asked first), and, while
// not suspended, changed preferences.
[[nodiscard]] std::optional<END> answer_client_requests(DRIVER& d);

#endif
