// The part of the crash report's writing that is the same on every system.
#include "backtrace.h"

void kovra_signal_safe_put_int(long v) {
    // Digits from the end of a buffer on the stack: no heap, no locale.
    char buf[24];
    char* p = buf + sizeof(buf);
    *--p = 0;
    bool neg = v < 0;
    unsigned long long u =
        neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (neg) *--p = '-';
    kovra_signal_safe_put(p);
}
