// The block of shared memory through which a task and the KOVRA client trade
// short text messages: eight one-slot mailboxes ("channels"), each carrying at
// most one message in one direction, plus the module that creates, attaches,
// detaches and removes shared memory as a mapped file or a System V segment.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Bytes of one channel: a full flag and the text with its NUL.
#define MSG_CHANNEL_SIZE 1024
// Longest text a channel carries; longer texts are cut.
#define MSG_CHANNEL_MAX_TEXT (MSG_CHANNEL_SIZE - 2)

// One mailbox with one writer and one reader and no lock: the writer stores
// the text before it raises the flag (release), the reader sees the flag
// before it takes the text (acquire) and lowers the flag after it.
struct MSG_CHANNEL {
    char buf[MSG_CHANNEL_SIZE];  // buf[0]: 1 while a message waits; then the text

    // Takes the waiting message into msg (at least 1023 bytes) and empties the
    // channel; false, with msg untouched, when the channel is empty.
    bool get_msg(char* msg);
    // Puts msg (cut to 1022 characters) into an empty channel; false, changing
    // nothing, while the previous message has not been taken.
    bool send_msg(const char* msg);
    // Puts msg into the channel whether or not a message is waiting.
    void send_msg_overwrite(const char* msg);
};

// The whole block, channels in this order (direction as the task sees it).
struct SHM_CHANNELS {
    MSG_CHANNEL control_in;       // client to task: suspend, resume, quit, abort, ...
    MSG_CHANNEL reserved_1;       // not used by the task
    MSG_CHANNEL reserved_2;       // not used by the task
    MSG_CHANNEL address_out;      // task to client: web graphics URL, remote desktop address
    MSG_CHANNEL heartbeat_in;     // client to task: heartbeats, working-set and network notices
    MSG_CHANNEL status_out;       // task to client: CPU time, progress, network counts
    MSG_CHANNEL trickle_up_out;   // task to client: new trickle-up and upload-request files
    MSG_CHANNEL trickle_down_in;  // client to task: trickle-down and upload-status notices
};

// Bytes the client's block must have.
#define SHM_CHANNELS_SIZE 8192

static_assert(sizeof(MSG_CHANNEL) == MSG_CHANNEL_SIZE, "a channel is 1024 bytes");
static_assert(sizeof(SHM_CHANNELS) == SHM_CHANNELS_SIZE, "the block is 8192 bytes");

// The task's handle on the attached block.
struct APP_CLIENT_SHM {
    SHM_CHANNELS* block = nullptr;  // null until attached
    int file = -1;  // the mapped file, kept open to watch its size; -1 for a System V segment

    // Empties every channel (all 8192 bytes become 0).
    void reset_msgs();
    // True when the mapped file is now shorter than the block (a crashing or
    // buggy client truncated it): touching the block would fault (SIGBUS).
    bool file_shrunk() const;
    // Puts private zeroed memory in the block's place, so that every later
    // read and write of it is safe: nothing more comes from the client and
    // nothing reaches it.
    void cut_off_from_file();
    // From here on, a bus error on a touch of the block (the client shrank
    // its file between the look at its size and the touch) cuts the block
    // off instead of ending the process: the touch is made again, on zeroed
    // memory, and file_shrunk() says so. Other bus errors go to the handler
    // that was there before.
    void guard_against_shrinking();
};

// Maps `size` bytes of the file `path` read-write and shared, creating the file
// (mode 0666) or extending it as needed; 0 with *pp the address, or -144 with
// *pp null (also for size 0).
int create_shmem_mmap(const char* path, size_t size, void** pp);
// Maps the whole existing file `path` read-write and shared; 0, or -144 with
// *pp null for a missing or empty file or a failed mapping.
int attach_shmem_mmap(const char* path, void** pp);
// As attach_shmem_mmap, also handing back in *keep_fd the file's descriptor,
// open (close-on-exec), so that its size can be watched; -1 on failure.
int attach_shmem_mmap(const char* path, void** pp, int* keep_fd);
// Unmaps `size` bytes at p; the munmap result (0 or -1).
int detach_shmem_mmap(void* p, size_t size);
// Attaches the client's System V segment `key` (0 with *pp its address) and
// checks that it holds the whole block; -144 or -146 otherwise, and always
// -144 on Windows, which has no System V segments (the client's block is the
// mapped file there).
int attach_client_segment(int key, void** pp);
#ifndef _WIN32
// System V segments and keys exist only on POSIX hosts.
// Nothing to remove for a mapped file; 0.
int destroy_shmem_mmap(key_t key);

// Gets or creates the System V segment `key` (0666, else 0600), gives it the
// group `gid` if that is not 0, and attaches it; 0, -144 or -146.
int create_shmem(key_t key, int size, gid_t gid, void** pp);
// Attaches the existing System V segment `key`; 0, -144 (no segment) or -146.
int attach_shmem(key_t key, void** pp);
// Detaches the System V segment at p; the shmdt result.
int detach_shmem(void* p);
// Removes the System V segment `key`; 0 also when there is none, else -145.
int destroy_shmem(key_t key);
// Writes the segment's key, id, size and attachment count to standard error;
// 0, or -144 when there is no segment.
int print_shmem_info(key_t key);
#endif
