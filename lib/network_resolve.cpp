// Host-name resolution, kept apart from the other socket helpers: it is the
// one helper that needs the system's name service, which a statically linked
// program cannot carry. A program that does not call it does not link it, so
// the task program stays free of the name service.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#endif

#include <cstdio>
#include <cstring>

#include "error_numbers.h"
#include "network.h"
#include "str_util.h"

int resolve_hostname(const char* name, sockaddr_storage& a) {
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
#ifdef _WIN32
    if (kovra_socket_startup()) return ERR_GETADDRINFO;
#endif
    if (getaddrinfo(name, nullptr, &hints, &res) || !res) {
        timed_perror("getaddrinfo");
        return ERR_GETADDRINFO;
    }
    // Loopback answers are a last resort: a real interface address is wanted.
    const addrinfo* chosen = nullptr;
    for (const addrinfo* r = res; r; r = r->ai_next) {
        chosen = r;
        const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(r->ai_addr);
        if ((ntohl(sin->sin_addr.s_addr) >> 24) != 127) break;
    }
    memset(&a, 0, sizeof a);
    memcpy(&a, chosen->ai_addr, chosen->ai_addrlen);
    freeaddrinfo(res);
    return 0;
}

int resolve_hostname_or_ip_addr(const char* s, sockaddr_storage& a) {
    in_addr v4;
    if (inet_pton(AF_INET, s, &v4) == 1) {
        memset(&a, 0, sizeof a);
        sockaddr_in* sin = reinterpret_cast<sockaddr_in*>(&a);
        sin->sin_family = AF_INET;
        sin->sin_addr = v4;
        return 0;
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, s, &v6) == 1) {
        memset(&a, 0, sizeof a);
        sockaddr_in6* sin6 = reinterpret_cast<sockaddr_in6*>(&a);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_addr = v6;
        return 0;
    }
    return resolve_hostname(s, a);
}
