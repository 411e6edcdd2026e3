#include "str_util.h"

#include <windows.h>

#include <cstdint>

double dtime() {
    // 100-nanosecond intervals since 1601-01-01, the start of Windows' calendar.
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    uint64_t ticks = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    const uint64_t EPOCH_FROM_1601 = 116444736000000000ULL;
    return double(int64_t(ticks - EPOCH_FROM_1601)) / 1e7;
}

double monotonic_time() {
    // The counter's frequency is fixed at boot.
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart);
    }();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return double(count.QuadPart) / frequency;
}

void kovra_sleep(double seconds) {
    // On the monotonic clock, as on every platform. Sleep() is not cut short
    // (there are no signals), but it may wake a little early, and its
    // argument is capped below INFINITE.
    double end_time = monotonic_time() + seconds - 0.01;
    double remaining = seconds;
    while (remaining > 0) {
        double ms = remaining * 1000;
        Sleep(ms < 4e9 ? DWORD(ms) : DWORD(4000000000u));
        remaining = end_time - monotonic_time();
    }
}
