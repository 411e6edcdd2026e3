#include <windows.h>

#include "client_terminal.h"

namespace clientsim {

// The emulator reads no keys from a Windows console: the scenario and
// Ctrl-C still drive it.
void TERMINAL_KEYS::start() {}

void TERMINAL_KEYS::stop() { active_ = false; }

int TERMINAL_KEYS::wait_key(double seconds) {
    if (seconds > 0) Sleep(static_cast<DWORD>(seconds * 1000));
    return 0;
}

}  // namespace clientsim
