// Small socket helpers.

#include "network.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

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
        kovra_close_socket(fd);
        return ERR_BIND;
    }
    socklen_t size = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) < 0) {
        kovra_close_socket(fd);
        return ERR_BIND;
    }
    port = ntohs(addr.sin_port);
    kovra_close_socket(fd);
    return 0;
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
