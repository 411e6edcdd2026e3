#include "job/log.h"

#include <ctime>
#include <string>
#include <unistd.h>

#include "job/slot_io.h"

void vboxlog_vmsg(FILE* out, const char* format, va_list args) {
    char stamp[64];
    time_t now = time(nullptr);
    struct tm local;
    slot_local_time(now, local);
    strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);

    // Build the whole line first so that one write carries it: lines of
    // different threads or processes sharing stderr.txt do not interleave.
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (n > 0) {
        message.resize(static_cast<size_t>(n) + 1);
        vsnprintf(&message[0], message.size(), format, args);
        message.resize(static_cast<size_t>(n));
    }

    char prefix[96];
    snprintf(prefix, sizeof(prefix), "%s (%d): ", stamp, static_cast<int>(getpid()));
    std::string line = prefix;
    line += message;
    line += '\n';
    fwrite(line.data(), 1, line.size(), out);
    fflush(out);
}

void vboxlog_msg(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vboxlog_vmsg(stderr, format, args);
    va_end(args);
}
