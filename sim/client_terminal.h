// Keys typed at the terminal while the task runs: the emulator turns off line
// buffering and echo (but keeps Ctrl-C a signal) and restores the terminal
// when it stops or the program exits.
#pragma once

namespace clientsim {

class TERMINAL_KEYS {
public:
    // Takes over standard input when it is a terminal in the foreground;
    // otherwise does nothing.
    void start();
    // Gives the terminal back as it was.
    void stop();
    ~TERMINAL_KEYS() { stop(); }
    // True when keys are read.
    bool active() const { return active_; }
    // Waits up to `seconds` for a key; the key, or 0 when none came.
    int wait_key(double seconds);

private:
    bool active_ = false;
};

}  // namespace clientsim
