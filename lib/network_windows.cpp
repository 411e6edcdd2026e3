// The socket calls that differ between platforms: Winsock's.

#include "network.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "error_numbers.h"

int kovra_socket_startup() {
    // Once for the process; Winsock stays up until the process ends.
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data;
        int e = WSAStartup(MAKEWORD(2, 2), &data);
        if (e) {
            fprintf(stderr, "WSAStartup: error %d\n", e);
            result = ERR_SOCKET;
        }
    });
    return result;
}

int kovra_socket(int& fd, int family) {
    fd = -1;
    if (kovra_socket_startup()) return ERR_SOCKET;
    // WSASocketW with WSA_FLAG_NO_HANDLE_INHERIT: not inherited by child
    // processes, as close-on-exec does elsewhere.
    SOCKET s = WSASocketW(family, SOCK_STREAM, 0, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        timed_perror("socket");
        return ERR_SOCKET;
    }
    // Socket handles are kernel handles, whose values fit in 32 bits.
    fd = static_cast<int>(s);
    return 0;
}

const char* socket_error_str() {
    static char buf[80];
    int e = WSAGetLastError();
    switch (e) {
    case WSAHOST_NOT_FOUND: return "host not found";
    case WSATRY_AGAIN: return "host not found or server failure";
    case WSANO_RECOVERY: return "a nonrecoverable error occurred";
    case WSANO_DATA: return "valid name, no data record of requested type";
    default:
        snprintf(buf, sizeof buf, "error %d", e);
        return buf;
    }
}

int kovra_socket_asynch(int fd, bool nonblocking) {
    u_long mode = nonblocking ? 1 : 0;
    if (ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &mode) != 0) return ERR_FCNTL;
    return 0;
}

int kovra_close_socket(int fd) {
    return closesocket(static_cast<SOCKET>(fd));
}

int get_socket_error(int fd) {
    int err = 0;
    int len = sizeof err;
    if (getsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err),
                   &len) < 0) {
        return WSAGetLastError();
    }
    return err;
}

void reset_dns() {}
