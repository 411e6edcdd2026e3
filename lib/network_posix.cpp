// The socket calls that differ between platforms.

#include "network.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "error_numbers.h"

// Opens, configures, queries and closes stream sockets as plain int descriptors, which the caller
// owns and must close; when opening fails, fd is left negative.
int kovra_socket(int& fd, int family) {
    fd = socket(family, SOCK_STREAM, 0);
    if (fd < 0) {
        timed_perror("socket");
        return ERR_SOCKET;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return 0;
}

const char* socket_error_str() {
    // Shared by all calls: a numbered message lasts only until the next one is formatted, while
    // the literals stay valid.
    static char buf[80];
    int e = h_errno;
    switch (e) {
    case HOST_NOT_FOUND: return "host not found";
    case TRY_AGAIN: return "host not found or server failure";
    case NO_RECOVERY: return "a nonrecoverable error occurred";
    case NO_DATA: return "valid name, no data record of requested type";
    case NETDB_INTERNAL:
        snprintf(buf, sizeof buf, "network internal error %d", errno);
        return buf;
    default:
        snprintf(buf, sizeof buf, "error %d", e);
        return buf;
    }
}

int kovra_socket_asynch(int fd, bool nonblocking) {
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK changes.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return ERR_FCNTL;
    flags = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(fd, F_SETFL, flags) < 0) return ERR_FCNTL;
    return 0;
}

int kovra_close_socket(int fd) {
    return close(fd);
}

int get_socket_error(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so a second call can return 0 after a failed connect.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    return err;
}

void reset_dns() {}
