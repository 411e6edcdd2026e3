// The channels of the shared block; how the block is mapped is the
// platform's (shmem_posix.cpp, shmem_windows.cpp).
#include "shmem.h"

#include <cstring>

// The other end of every channel is another process, so the flag is accessed
// with the compiler's atomic builtins on the plain byte the layout fixes.
static inline char load_flag(const char* flag) {
    // Pairs with the release in store_flag, so a reader that sees the flag raised also sees the
    // text written before it.
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE);
}

static inline void store_flag(char* flag, char value) {
    __atomic_store_n(flag, value, __ATOMIC_RELEASE);
}

static void copy_text(char* dst, const char* src) {
    // The bound makes flag, 1022 characters and NUL fill exactly 1024 bytes, and ends the scan
    // even when the source has no NUL.
    size_t n = strnlen(src, MSG_CHANNEL_MAX_TEXT);
    memcpy(dst, src, n);
    dst[n] = 0;
}

bool MSG_CHANNEL::get_msg(char* msg) {
    if (!load_flag(&buf[0])) return false;
    copy_text(msg, buf + 1);
    // Lowered only after the copy; earlier, the sender could write new text while this one is
    // being read.
    store_flag(&buf[0], 0);
    return true;
}

bool MSG_CHANNEL::send_msg(const char* msg) {
    // A full slot is left alone, so the caller has to retry or drop its message.
    if (load_flag(&buf[0])) return false;
    copy_text(buf + 1, msg);
    store_flag(&buf[0], 1);
    return true;
}

// Skips the full test, so a message not yet taken is lost.
void MSG_CHANNEL::send_msg_overwrite(const char* msg) {
    copy_text(buf + 1, msg);
    store_flag(&buf[0], 1);
}

void APP_CLIENT_SHM::reset_msgs() {
    // Zero is also the empty flag, so waiting messages are discarded. The block must be attached
    // first.
    memset(block, 0, sizeof(SHM_CHANNELS));
}
