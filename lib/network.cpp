// Small socket helpers.

#include "network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "error_numbers.h"
#include "str_util.h"

// The text after the prefix comes from errno, so call this straight after the failing call. A
// prefix longer than 255 characters is cut.
void timed_perror(const char* what) {
    char buf[256];
    snprintf(buf, sizeof buf, "%s: %s", time_to_string(dtime()), what);
    perror(buf);
}

int kovra_socket(int& fd, int family) {
    fd = socket(family, SOCK_STREAM, 0);
    if (fd < 0) {
        timed_perror("socket");
        return ERR_SOCKET;
    }
    // Without this flag, a program started through exec would inherit the open socket.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return 0;
}

// Binding to port 0 lets the kernel pick a free port, and getsockname then tells which one it was.
// The probe socket is closed before returning, so the number is not reserved and another process
// may take it before the caller binds. On failure port is left unchanged.
int kovra_get_port(bool is_remote, int& port) {
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(is_remote ? INADDR_ANY : INADDR_LOOPBACK);

    int fd;
    int retval = kovra_socket(fd, AF_INET);
    if (retval) return retval;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        close(fd);
        return ERR_BIND;
    }
    socklen_t size = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) < 0) {
        close(fd);
        return ERR_BIND;
    }
    // The port is held in network byte order: the bytes 0x1F 0x90 become 8080.
    port = ntohs(addr.sin_port);
    close(fd);
    return 0;
}

const char* socket_error_str() {
    static char buf[80];
    int e = h_errno;
    switch (e) {
    case HOST_NOT_FOUND: return "host not found";
    case TRY_AGAIN: return "host not found or server failure";
    case NO_RECOVERY: return "a nonrecoverable error occurred";
    case NO_DATA: return "valid name, no data record of requested type";
    // Here the cause lies in errno rather than in the resolver's code, so errno is what gets
    // printed.
    case NETDB_INTERNAL:
        snprintf(buf, sizeof buf, "network internal error %d", errno);
        return buf;
    default:
        snprintf(buf, sizeof buf, "error %d", e);
        return buf;
    }
}

bool is_localhost(sockaddr_storage& a) {
    if (a.ss_family == AF_INET) {
        const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(&a);
        return ntohl(sin->sin_addr.s_addr) == INADDR_LOOPBACK;
    }
    if (a.ss_family == AF_INET6) {
        const sockaddr_in6* sin6 = reinterpret_cast<const sockaddr_in6*>(&a);
        char buf[INET6_ADDRSTRLEN];
        if (!inet_ntop(AF_INET6, &sin6->sin6_addr, buf, sizeof buf)) return false;
        return strcmp(buf, "::1") == 0;
    }
    return false;
}

// Ports are ignored, so two connections from one host match. Both addresses are in network byte
// order and need no conversion to be compared. An IPv4 address and its IPv6-mapped form differ in
// family and do not match.
bool same_ip_addr(sockaddr_storage& a, sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const sockaddr_in* x = reinterpret_cast<const sockaddr_in*>(&a);
        const sockaddr_in* y = reinterpret_cast<const sockaddr_in*>(&b);
        return x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const sockaddr_in6* x = reinterpret_cast<const sockaddr_in6*>(&a);
        const sockaddr_in6* y = reinterpret_cast<const sockaddr_in6*>(&b);
        return memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
    }
    return false;
}

int kovra_socket_asynch(int fd, bool nonblocking) {
    // The present flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK
    // alone would clear others such as O_APPEND.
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
    // Reading SO_ERROR also clears it, so keep the result: a second call returns 0 unless a new
    // error has arrived.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    return err;
}

void reset_dns() {}
