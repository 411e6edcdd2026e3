// The exit statuses that tell the client how a task ended when no result
// file does: the runtime and the driver end with them, the client emulator
// reads them. Each fits in 8 bits, all of an exit status that a Windows
// program's client sees under wine.
#ifndef KOVRA_EXIT_STATUSES_H
#define KOVRA_EXIT_STATUSES_H

// The client aborted the task (also a VM that stopped early without an exit code of its own).
constexpr int EXIT_ABORTED_BY_CLIENT = 194;
// A restarted task had already used its whole run time.
constexpr int EXIT_TIME_LIMIT_EXCEEDED = 197;
// The guest's job ran out of memory.
constexpr int EXIT_OUT_OF_MEMORY = 205;

#endif
