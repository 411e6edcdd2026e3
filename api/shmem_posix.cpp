// Shared memory on POSIX hosts: the block as a mapped file (mmap) with its
// guard against a client that shrinks the file, and System V segments.
#include "shmem.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "error_numbers.h"

namespace {

// The block a bus error may hit, and whether one did; what ran before.
std::atomic<char*> guarded_block{nullptr};
std::atomic<bool> guarded_block_faulted{false};
struct sigaction bus_error_before;

// MAP_FIXED replaces the pages at the very address they had, so every pointer into the block stays
// valid and reads zeros from then on.
void put_zeros_in_place(char* start) {
    mmap(start, sizeof(SHM_CHANNELS), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

// Returning from the handler makes the faulting instruction run again, now on the zeroed pages.
// Only faults inside the block count: with the block at 0x10000, addresses up to 0x11fff are
// handled here, and 0x12000 goes to the earlier handler.
void on_bus_error(int sig, siginfo_t* info, void* context) {
    char* start = guarded_block.load();
    char* at = static_cast<char*>(info->si_addr);
    if (start && at >= start && at < start + sizeof(SHM_CHANNELS)) {
        put_zeros_in_place(start);
        guarded_block_faulted.store(true);
        return;
    }
    // SA_SIGINFO tells which of the two handler fields was set; they may share storage, so only
    // that one may be read.
    if (bus_error_before.sa_flags & SA_SIGINFO) {
        bus_error_before.sa_sigaction(sig, info, context);
    } else if (bus_error_before.sa_handler != SIG_DFL && bus_error_before.sa_handler != SIG_IGN) {
        bus_error_before.sa_handler(sig);
    } else {
        // SIGBUS is blocked while this handler runs, so the raised signal waits and ends the
        // process by the default action once the handler returns.
        signal(sig, SIG_DFL);
        raise(sig);
    }
}

}  // namespace

void APP_CLIENT_SHM::guard_against_shrinking() {
    // A second installation would save on_bus_error as its own predecessor, and a foreign bus
    // error would then call it without end.
    if (!block || guarded_block.load()) return;
    guarded_block.store(reinterpret_cast<char*>(block));
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &bus_error_before);
}

bool APP_CLIENT_SHM::file_shrunk() const {
    if (file < 0 || !block) return false;
    // A caught fault settles the answer, even if the file has grown back since.
    if (guarded_block_faulted.load()) return true;
    struct stat sb;
    // A failed fstat counts as not shrunk.
    return fstat(file, &sb) == 0 && sb.st_size < static_cast<off_t>(sizeof(SHM_CHANNELS));
}

void APP_CLIENT_SHM::cut_off_from_file() {
    if (!block) return;
    // In place, at the same address: a thread that holds the pointer reads
    // zeros from here on instead of faulting.
    mmap(block, sizeof(SHM_CHANNELS), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
         -1, 0);
    // With file at -1, file_shrunk answers false again, so one shrinking is reported and handled
    // once.
    if (file >= 0) close(file);
    file = -1;
}

int create_shmem_mmap(const char* path, size_t size, void** pp) {
    *pp = nullptr;
    if (size == 0) return ERR_SHMGET;
    int fd = open(path, O_RDWR | O_CREAT, 0666);
    if (fd < 0) return ERR_SHMGET;

    struct stat sb;
    if (fstat(fd, &sb)) {
        close(fd);
        return ERR_SHMGET;
    }
    // A file that is already long enough keeps its length and contents, and only its first `size`
    // bytes are mapped.
    if (static_cast<size_t>(sb.st_size) < size) {
        // Writing the last byte gives the file its length; the rest reads as zeros.
        char zero = 0;
        if (pwrite(fd, &zero, 1, static_cast<off_t>(size - 1)) != 1) {
            close(fd);
            return ERR_SHMGET;
        }
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping holds its own reference to the file, so the descriptor is no longer needed.
    close(fd);
    if (p == MAP_FAILED) return ERR_SHMGET;
    *pp = p;
    return 0;
}

int attach_shmem_mmap(const char* path, void** pp) {
    int fd = -1;
    int retval = attach_shmem_mmap(path, pp, &fd);
    if (fd >= 0) close(fd);
    return retval;
}

int attach_shmem_mmap(const char* path, void** pp, int* keep_fd) {
    *pp = nullptr;
    *keep_fd = -1;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return ERR_SHMGET;
    struct stat sb;
    // mmap refuses a length of 0. A file that is shorter than the block but not empty still
    // attaches.
    if (fstat(fd, &sb) || sb.st_size == 0) {
        close(fd);
        return ERR_SHMGET;
    }
    void* p = mmap(nullptr, static_cast<size_t>(sb.st_size), PROT_READ | PROT_WRITE, MAP_SHARED,
                   fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return ERR_SHMGET;
    }
    *keep_fd = fd;
    *pp = p;
    return 0;
}

int detach_shmem_mmap(void* p, size_t size) {
    return munmap(p, size);
}

int destroy_shmem_mmap(key_t) {
    return 0;
}

int create_shmem(key_t key, int size, gid_t gid, void** pp) {
    int id = shmget(key, static_cast<size_t>(size), IPC_CREAT | 0666);
    // An existing segment open to its owner alone refuses a request for 0666, but can still be had
    // with 0600.
    if (id < 0) id = shmget(key, static_cast<size_t>(size), IPC_CREAT | 0600);
    if (id < 0) {
        perror("shmget");
        fprintf(stderr, "shmem size: %d\n", size);
        return ERR_SHMGET;
    }
    if (gid) {
        struct shmid_ds buf;
        // IPC_SET writes owner, group and mode together, so the current values are read first and
        // only the group changes.
        if (shmctl(id, IPC_STAT, &buf)) {
            perror("shmget: shmctl STAT");
            return ERR_SHMGET;
        }
        buf.shm_perm.gid = gid;
        if (shmctl(id, IPC_SET, &buf)) {
            perror("shmget: shmctl IPC_SET");
            return ERR_SHMGET;
        }
    }
    return attach_shmem(key, pp);
}

int attach_shmem(key_t key, void** pp) {
    *pp = nullptr;
    // Size 0 without IPC_CREAT finds a segment of whatever size and never creates one.
    int id = shmget(key, 0, 0);
    if (id < 0) {
        perror("shmget in attach_shmem");
        return ERR_SHMGET;
    }
    void* p = shmat(id, nullptr, 0);
    // shmat reports failure as -1, not as null.
    if (p == reinterpret_cast<void*>(-1)) {
        perror("shmat");
        return ERR_SHMAT;
    }
    *pp = p;
    return 0;
}

int detach_shmem(void* p) {
    return shmdt(p);
}

int destroy_shmem(key_t key) {
    int id = shmget(key, 0, 0);
    if (id < 0) return 0;  // nothing to remove
    struct shmid_ds buf;
    if (shmctl(id, IPC_STAT, &buf)) {
        perror("shmctl STAT");
        return ERR_SHMCTL;
    }
    // Processes still attached keep the segment; the system frees it after the last one detaches.
    if (shmctl(id, IPC_RMID, nullptr)) {
        perror("shmctl RMID");
        return ERR_SHMCTL;
    }
    return 0;
}

int print_shmem_info(key_t key) {
    int id = shmget(key, 0, 0);
    if (id < 0) return ERR_SHMGET;
    struct shmid_ds buf;
    if (shmctl(id, IPC_STAT, &buf)) return ERR_SHMCTL;
    fprintf(stderr, "shmem key: %x\t\tid: %d, size: %d, nattach: %d\n", static_cast<unsigned>(key),
            id, static_cast<int>(buf.shm_segsz), static_cast<int>(buf.shm_nattch));
    return 0;
}

static bool sysv_block_big_enough(key_t key) {
    int id = shmget(key, 0, 0);
    struct shmid_ds ds;
    return id >= 0 && shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_segsz >= SHM_CHANNELS_SIZE;
}

int attach_client_segment(int key, void** pp) {
    int retval = attach_shmem(key, pp);
    // attach_shmem accepts any size, so the size is checked here: 8191 bytes are refused, 8192
    // pass.
    if (!retval && !sysv_block_big_enough(key)) retval = ERR_SHMGET;
    return retval;
}
