#include "client_terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace clientsim {

namespace {

struct termios saved;
volatile sig_atomic_t saved_valid = 0;

void restore_terminal() {
    if (saved_valid) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace

void TERMINAL_KEYS::start() {
    if (active_ || !isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
    saved_valid = 1;
    static bool registered = false;
    if (!registered) {
        atexit(restore_terminal);
        registered = true;
    }
    struct termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    active_ = true;
}

void TERMINAL_KEYS::stop() {
    if (!active_) return;
    restore_terminal();
    saved_valid = 0;
    active_ = false;
}

int TERMINAL_KEYS::wait_key(double seconds) {
    int ms = seconds > 0 ? static_cast<int>(seconds * 1000) : 0;
    if (!active_) {
        if (ms > 0) poll(nullptr, 0, ms);
        return 0;
    }
    struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    int r = poll(&pfd, 1, ms);
    if (r <= 0) return 0;
    unsigned char c = 0;
    if (read(STDIN_FILENO, &c, 1) != 1) return 0;
    return c;
}

}  // namespace clientsim
