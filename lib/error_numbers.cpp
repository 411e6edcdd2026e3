/*
 * Turns numeric codes into short English text: library error codes first, then status, reason,
 * mode and state numbers. Each function is a lone switch over an int that returns from the
 * matching case, and a value with no case drops past the switch to a fallback, so callers never
 * get a null pointer. The texts are string literals that callers must not modify or free. The one
 * exception is the fallback for error codes, which is built in a static buffer. The functions
 * don't call one another and can be used in any order.
 */
#include "error_numbers.h"

#include <cstdio>

// Library error codes and HTTP status codes share this one switch, so a caller can pass either
// kind without saying which it holds. Their values must therefore stay distinct, because two equal
// case labels don't compile. A code added elsewhere without a case here still gets a text, but
// only its number.
const char* kovraerror(int code) {
    switch (code) {
    case KOVRA_SUCCESS: return "Success";
    case ERR_SELECT: return "select() failed";
    case ERR_MALLOC: return "malloc() failed";
    case ERR_READ: return "read() failed";
    case ERR_WRITE: return "write() failed";
    case ERR_FREAD: return "fread() failed";
    // kovra_copy also returns this when closing the destination fails, since buffered data may
    // reach the disk only then.
    case ERR_FWRITE: return "fwrite() failed";
    case ERR_IO: return "system I/O error";
    case ERR_CONNECT: return "connect() failed";
    // kovra_copy gives this code for the source and the destination alike, so the text doesn't
    // tell which of the two could not be opened.
    case ERR_FOPEN: return "fopen() failed";
    // kovra_rename_aux returns this only after its fallback, the move command, has failed too. It
    // therefore also covers a command that could not be started or that exited with a nonzero
    // status.
    case ERR_RENAME: return "rename() failed";
    // kovra_delete_file reports this once its retries have run for more than RETRY_PERIOD seconds,
    // and leaves the path in kovra_failed_file. A path that doesn't exist counts as deleted and
    // gives 0.
    case ERR_UNLINK: return "unlink() failed";
    case ERR_OPENDIR: return "opendir() failed";
    case ERR_XML_PARSE: return "unexpected XML tag or syntax";
    case ERR_GETHOSTBYNAME: return "can't resolve hostname";
    case ERR_GIVEUP_DOWNLOAD: return "file download timed out";
    case ERR_GIVEUP_UPLOAD: return "file upload timed out";
    case ERR_NULL: return "unexpected null pointer";
    case ERR_NEG: return "unexpected negative value";
    // In kovra_make_dirs this means a path too long for its 1024-byte buffers, refused before
    // anything is copied: a dir of 1000 characters with a relpath of 24 makes 1024, over the limit
    // of 1023.
    case ERR_BUFFER_OVERFLOW: return "buffer overflow";
    case ERR_MD5_FAILED: return "md5 checksum failed for file";
    case ERR_RSA_FAILED: return "RSA key check failed for file";
    case ERR_OPEN: return "open() failed";
    case ERR_DUP2: return "dup() failed";
    case ERR_NO_SIGNATURE: return "no signature";
    case ERR_THREAD: return "thread failure";
    case ERR_SIGNAL_CATCH: return "caught signal";
    case ERR_BAD_FORMAT: return "bad file format";
    case ERR_UPLOAD_TRANSIENT: return "transient upload error";
    case ERR_UPLOAD_PERMANENT: return "permanent upload error";
    case ERR_IDLE_PERIOD: return "user preferences say can't start work";
    case ERR_ALREADY_ATTACHED: return "already attached to project";
    case ERR_FILE_TOO_BIG: return "file size too big";
    case ERR_GETRUSAGE: return "getrusage() failed";
    case ERR_BENCHMARK_FAILED: return "benchmark failed";
    case ERR_BAD_HEX_FORMAT: return "hex format key data bad";
    case ERR_GETADDRINFO: return "getaddrinfo() failed";
    case ERR_DB_NOT_FOUND: return "no database rows found in lookup/enumerate";
    case ERR_DB_NOT_UNIQUE: return "database lookup not unique";
    case ERR_DB_CANT_CONNECT: return "can't connect to database";
    case ERR_GETS: return "gets()/fgets() failedj";
    case ERR_SCANF: return "scanf()/fscanf() failed";
    // dir_scan returns this at the ordinary end of a directory as well as on a read error, so its
    // callers treat it as the end of their loop and not as something to report.
    case ERR_READDIR: return "readdir() failed";
    case ERR_SHMGET: return "shmget() failed";
    case ERR_SHMCTL: return "shmctl() failed";
    case ERR_SHMAT: return "shmat() failed";
    case ERR_FORK: return "fork() failed";
    case ERR_EXEC: return "exec() failed";
    case ERR_NOT_EXITED: return "process didn't exit";
    case ERR_NOT_IMPLEMENTED: return "system call not implemented";
    case ERR_GETHOSTNAME: return "gethostname() failed";
    case ERR_NETOPEN: return "netopen() failed";
    case ERR_SOCKET: return "socket() failed";
    // FILE_LOCK::lock asks for the lock without waiting, so this is also the answer when another
    // process already holds it.
    case ERR_FCNTL: return "fcntl() failed";
    case ERR_AUTHENTICATOR: return "authentication error";
    case ERR_SCHED_SHMEM: return "scheduler shared memory contents bad";
    case ERR_ASYNCSELECT: return "async select() failed";
    case ERR_BAD_RESULT_STATE: return "bad result state";
    case ERR_DB_CANT_INIT: return "can't init database";
    case ERR_NOT_UNIQUE: return "state files have redundant entries";
    // file_size returns this for whatever reason stat fails, so a path that can't be reached
    // because of permissions reads as not found too.
    case ERR_NOT_FOUND: return "not found";
    case ERR_NO_EXIT_STATUS: return "no exit status in scheduler request";
    case ERR_FILE_MISSING: return "file missing";
    case ERR_KILL: return "kill() or TerminateProcess() failed";
    case ERR_SEMGET: return "semget() failed";
    case ERR_SEMCTL: return "semctl() failed";
    case ERR_SEMOP: return "semop() failed";
    case ERR_FTOK: return "ftok() failed";
    case ERR_SOCKS_UNKNOWN_FAILURE: return "SOCKS: unknown error";
    case ERR_SOCKS_REQUEST_FAILED: return "SOCKS: request failed";
    case ERR_SOCKS_BAD_USER_PASS: return "SOCKS: bad user password";
    case ERR_SOCKS_UNKNOWN_SERVER_VERSION: return "SOCKS: unknown server version";
    case ERR_SOCKS_UNSUPPORTED: return "SOCKS: unsupported";
    case ERR_SOCKS_CANT_REACH_HOST: return "SOCKS: can't reach host";
    case ERR_SOCKS_CONN_REFUSED: return "SOCKS: connection refused";
    case ERR_TIMER_INIT: return "timer init";
    case ERR_INVALID_PARAM: return "invalid parameter";
    case ERR_SIGNAL_OP: return "signal op";
    case ERR_BIND: return "bind() failed";
    case ERR_LISTEN: return "listen() failed";
    case ERR_TIMEOUT: return "timeout";
    case ERR_PROJECT_DOWN: return "project down";
    case ERR_HTTP_TRANSIENT: return "transient HTTP error";
    case ERR_RESULT_START: return "result start failed";
    case ERR_RESULT_DOWNLOAD: return "result download failed";
    case ERR_RESULT_UPLOAD: return "result upload failed";
    case ERR_INVALID_URL: return "invalid URL";
    case ERR_MAJOR_VERSION: return "bad major version";
    case ERR_NO_OPTION: return "no option";
    case ERR_MKDIR: return "mkdir() failed";
    case ERR_INVALID_EVENT: return "invalid event";
    case ERR_ALREADY_RUNNING: return "already running";
    case ERR_NO_APP_VERSION: return "no app version";
    case ERR_WU_USER_RULE: return "user already did result for this workunit";
    case ERR_ABORTED_VIA_GUI: return "result aborted via GUI";
    case ERR_INSUFFICIENT_RESOURCE: return "insufficient resources";
    case ERR_RETRY: return "retry";
    case ERR_WRONG_SIZE: return "wrong size";
    case ERR_USER_PERMISSION: return "user permission";
    case ERR_SHMEM_NAME: return "can't get shared mem segment name";
    case ERR_NO_NETWORK_CONNECTION: return "no available network connection";
    case ERR_IN_PROGRESS: return "operation in progress";
    case ERR_BAD_EMAIL_ADDR: return "bad email address";
    case ERR_BAD_PASSWD: return "bad password";
    case ERR_ACCT_CREATION_DISABLED: return "account creation disabled";
    case ERR_ATTACH_FAIL_INIT: return "Couldn't start master page download";
    case ERR_ATTACH_FAIL_DOWNLOAD: return "Couldn't download master page";
    case ERR_ATTACH_FAIL_PARSE: return "Couldn't parse master page";
    case ERR_ATTACH_FAIL_BAD_KEY: return "Invalid account key";
    case ERR_ATTACH_FAIL_FILE_WRITE: return "Couldn't write account file";
    case ERR_FFLUSH: return "fflush() failed";
    case ERR_FSYNC: return "fsync() failed";
    case ERR_TRUNCATE: return "truncate() failed";
    case ERR_GETGRNAM: return "getgrnam() failed";
    case ERR_CHOWN: return "chown() failed";
    case ERR_HTTP_PERMANENT: return "permanent HTTP error";
    case ERR_BAD_FILENAME: return "file name is empty or has '..'";
    case ERR_TOO_MANY_EXITS: return "application exited too many times";
    case ERR_RMDIR: return "rmdir() failed";
    case ERR_SYMLINK: return "symlink() failed";
    case ERR_DB_CONN_LOST: return "DB connection lost during enumeration";
    case ERR_CRYPTO: return "encryption error";
    case ERR_ABORTED_ON_EXIT: return "job was aborted on client exit";
    case ERR_PROC_PARSE: return "a /proc entry was not parsed correctly";
    case ERR_PIPE: return "pipe() failed";
    case ERR_NEED_HTTPS: return "HTTPS needed";
    // From here on the labels are HTTP status codes, worded apart from the transient and permanent
    // HTTP errors above.
    case HTTP_STATUS_NOT_FOUND: return "HTTP file not found";
    case HTTP_STATUS_PROXY_AUTH_REQ: return "HTTP proxy authentication failure";
    case HTTP_STATUS_RANGE_REQUEST_ERROR: return "HTTP range request error";
    case HTTP_STATUS_EXPECTATION_FAILED: return "HTTP expectation failed";
    case HTTP_STATUS_INTERNAL_SERVER_ERROR: return "HTTP internal server error";
    case HTTP_STATUS_NOT_IMPLEMENTED: return "HTTP not implemented";
    case HTTP_STATUS_BAD_GATEWAY: return "HTTP bad gateway";
    case HTTP_STATUS_SERVICE_UNAVAILABLE: return "HTTP service unavailable";
    case HTTP_STATUS_GATEWAY_TIMEOUT: return "HTTP gateway timeout";
    }
    // Static, so that the text outlives the call. The next code without a case overwrites it, so a
    // caller that needs two such texts at once must copy the first.
    static char buf[128];
    // The longest result, "Error -2147483648", takes 17 characters and the terminator, well within
    // the buffer. A code without a case, such as the -236 of get_filesystem_info, comes out as
    // "Error -236".
    snprintf(buf, sizeof(buf), "Error %d", code);
    return buf;
}
// The numbers are written out here and not taken from named constants, so a change to the values
// on the caller's side must be repeated by hand. The same holds for the functions below.
const char* network_status_string(int n) {
    switch (n) {
    case 0: return "online";
    case 1: return "need connection";
    case 2: return "don't need connection";
    case 3: return "reference site lookup pending";
    }
    return "unknown";
}

// Numbering starts at 1, so 0 yields the fallback text.
const char* rpc_reason_string(int n) {
    switch (n) {
    case 1: return "Requested by user";
    case 2: return "To report completed tasks";
    case 3: return "To fetch work";
    case 4: return "To send trickle-up message";
    case 5: return "Requested by account manager";
    case 6: return "Project initialization";
    case 7: return "Requested by project";
    }
    return "Unknown reason";
}

// The argument is one bit of a reason mask; a mask with several bits set is
// deliberately not decomposed.
const char* suspend_reason_string(int n) {
    // The whole value is compared, so 3 (1 + 2) matches nothing and gives the fallback, as does
    // 64, which has no case. The values 4097 to 4100 are numbers of their own: 4097 is not read as
    // 4096 + 1.
    switch (n) {
    case 1: return "on batteries";
    case 2: return "computer is in use";
    case 4: return "user request";
    case 8: return "time of day";
    case 16: return "CPU benchmarks in progress";
    case 32: return "need disk space - check preferences";
    case 128: return "no recent user activity";
    case 256: return "initial delay";
    case 512: return "an exclusive app is running";
    case 1024: return "CPU is busy";
    case 2048: return "network transfer limit exceeded";
    case 4096: return "requested by operating system";
    case 4097: return "not connected to WiFi network";
    case 4098: return "battery low";
    case 4099: return "battery thermal protection";
    case 4100: return "GUI not active";
    }
    return "unknown reason";
}

// There is no case for 0, so a mode left at zero reads as "unknown" and not as one of the three
// modes.
const char* run_mode_string(int n) {
    switch (n) {
    case 1: return "always";
    case 2: return "according to prefs";
    case 3: return "never";
    }
    return "unknown";
}

const char* battery_state_string(int n) {
    switch (n) {
    case 1: return "discharging";
    case 2: return "charging";
    case 3: return "full";
    case 4: return "overheated";
    }
    return "unknown";
}

// Here 0 is a real state, "new", so a zeroed field can't be told from one set on purpose. Failures
// have separate numbers: 3 for computing, 7 for uploading.
const char* result_client_state_string(int n) {
    switch (n) {
    case 0: return "new";
    case 1: return "downloading";
    case 2: return "downloaded";
    case 3: return "compute error";
    case 4: return "uploading";
    case 5: return "uploaded";
    case 6: return "aborted";
    case 7: return "upload failed";
    }
    return "unknown";
}

const char* result_scheduler_state_string(int n) {
    switch (n) {
    case 0: return "uninitialized";
    case 1: return "preempted";
    case 2: return "scheduled";
    }
    return "unknown";
}

// These texts are in capitals and the fallback is "Unknown", unlike the lower-case "unknown" of
// its neighbours, which matters to code that compares the strings.
const char* active_task_state_string(int n) {
    switch (n) {
    case 0: return "UNINITIALIZED";
    case 1: return "EXECUTING";
    case 2: return "EXITED";
    case 3: return "WAS_SIGNALED";
    case 4: return "EXIT_UNKNOWN";
    case 5: return "ABORT_PENDING";
    case 6: return "ABORTED";
    case 7: return "COULDNT_START";
    case 8: return "QUIT_PENDING";
    case 9: return "SUSPENDED";
    case 10: return "COPY_PENDING";
    }
    return "Unknown";
}

const char* batch_state_string(int n) {
    switch (n) {
    case 0: return "uninitialized";
    case 1: return "in progress";
    case 2: return "completed";
    case 3: return "aborted";
    case 4: return "retired";
    }
    return "unknown";
}
