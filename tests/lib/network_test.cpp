/*
 * Checks socket creation, blocking mode, port picking, address lookup and comparison, and resolver
 * error texts against the running system's own network stack. The address tests turn literals into
 * sockaddr_storage through one helper and hand the results to the comparison functions. Expected
 * failures are plain numbers, so a renumbered error code shows up here. The socket-mode and
 * error-text tests come in a Windows and a POSIX form, because each platform exposes these things
 * through different calls.
 */
#include "network.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

namespace {

// Returns a value, so it can use EXPECT but not ASSERT: a literal that fails to resolve is
// reported with its text and the caller carries on.
sockaddr_storage numeric(const char* s) {
    sockaddr_storage a;
    EXPECT_EQ(resolve_hostname_or_ip_addr(s, a), 0) << s;
    return a;
}

#ifdef _WIN32
TEST(Socket, NotInheritedAndBlockingMode) {
    int fd = -1;
    ASSERT_EQ(kovra_socket(fd, AF_INET), 0);
    ASSERT_GE(fd, 0);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(fd)), &flags));
    EXPECT_FALSE(flags & HANDLE_FLAG_INHERIT);

    // Windows cannot be asked for the mode; a listening socket shows it by
    // an accept that returns at once with nothing to accept.
    sockaddr_in addr;
    // Zeroing leaves the port at 0, which lets the system choose a free one, so the bind cannot
    // collide with another program.
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(static_cast<SOCKET>(fd), 1), 0);
    ASSERT_EQ(kovra_socket_asynch(fd, true), 0);
    // The queue is empty, so on a blocking socket this call would hang the test; the switch to
    // non-blocking mode has to come first.
    EXPECT_EQ(accept(static_cast<SOCKET>(fd), nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_EQ(kovra_socket_asynch(fd, false), 0);

    EXPECT_EQ(get_socket_error(fd), 0);
    EXPECT_EQ(kovra_close_socket(fd), 0);
    EXPECT_EQ(kovra_socket_asynch(fd, true), -154);
}
#else
TEST(Socket, CloseOnExecAndBlockingMode) {
    int fd = -1;
    ASSERT_EQ(kovra_socket(fd, AF_INET), 0);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);

    ASSERT_EQ(kovra_socket_asynch(fd, true), 0);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    ASSERT_EQ(kovra_socket_asynch(fd, false), 0);
    EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);

    EXPECT_EQ(get_socket_error(fd), 0);
    EXPECT_EQ(kovra_close_socket(fd), 0);
    // The descriptor is closed by now, so the mode change must fail. That holds only while nothing
    // opens another descriptor in between, as the system could hand out the same number again.
    EXPECT_EQ(kovra_socket_asynch(fd, true), -154);
}
#endif

TEST(Socket, UnknownFamilyFails) {
    int fd = -1;
    EXPECT_EQ(kovra_socket(fd, -1), -153);
}

TEST(GetPort, LoopbackPortCanBeListenedOn) {
    int port = 0;
    ASSERT_EQ(kovra_get_port(false, port), 0);
    ASSERT_GT(port, 0);
    ASSERT_LT(port, 65536);

    int fd = -1;
    ASSERT_EQ(kovra_socket(fd, AF_INET), 0);
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    // The port comes back in host byte order, hence the htons.
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
    EXPECT_EQ(listen(fd, 1), 0);
    kovra_close_socket(fd);
}

TEST(Address, Localhost) {
    struct { const char* addr; bool want; } cases[] = {
        {"127.0.0.1", true},
        {"::1", true},
        {"127.0.0.2", false},
        {"::ffff:127.0.0.1", false},
    };
    for (const auto& c : cases) {
        sockaddr_storage a = numeric(c.addr);
        EXPECT_EQ(is_localhost(a), c.want) << c.addr;
    }
    sockaddr_storage none;
    // Zeroed storage has family 0, which is neither AF_INET nor AF_INET6.
    memset(&none, 0, sizeof none);
    EXPECT_FALSE(is_localhost(none));
}

TEST(Address, Sameness) {
    struct { const char* a; const char* b; bool want; } cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"::1", "::1", true},
        {"::1", "::ffff:127.0.0.1", false},
        {"127.0.0.1", "::ffff:127.0.0.1", false},  // families differ
    };
    for (const auto& c : cases) {
        sockaddr_storage a = numeric(c.a), b = numeric(c.b);
        EXPECT_EQ(same_ip_addr(a, b), c.want) << c.a << " vs " << c.b;
    }
}

TEST(Address, NumericForms) {
    sockaddr_storage a = numeric("127.0.0.1");
    ASSERT_EQ(a.ss_family, AF_INET);
    EXPECT_EQ(ntohl(reinterpret_cast<sockaddr_in*>(&a)->sin_addr.s_addr), INADDR_LOOPBACK);
    a = numeric("::1");
    ASSERT_EQ(a.ss_family, AF_INET6);
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr));
}

TEST(Address, ResolveLocalhost) {
    sockaddr_storage a;
    // Filled with ones so that fields the lookup fails to write cannot pass for valid zeros.
    memset(&a, 0xff, sizeof a);
    ASSERT_EQ(resolve_hostname("localhost", a), 0);
    ASSERT_EQ(a.ss_family, AF_INET);
    // Compares the top octet only: 0x7f000001 >> 24 is 127, and a host that maps localhost to
    // another 127.x.x.x address passes as well.
    EXPECT_EQ(ntohl(reinterpret_cast<sockaddr_in*>(&a)->sin_addr.s_addr) >> 24, 127u);

    sockaddr_storage b;
    ASSERT_EQ(resolve_hostname_or_ip_addr("localhost", b), 0);
    EXPECT_TRUE(same_ip_addr(a, b));
}

#ifdef _WIN32
TEST(ResolverErrors, Texts) {
    // The resolver's error is Winsock's last error there.
    struct { int code; const char* want; } cases[] = {
        {WSAHOST_NOT_FOUND, "host not found"},
        {WSATRY_AGAIN, "host not found or server failure"},
        {WSANO_RECOVERY, "a nonrecoverable error occurred"},
        {WSANO_DATA, "valid name, no data record of requested type"},
        {42, "error 42"},
    };
    for (const auto& c : cases) {
        WSASetLastError(c.code);
        EXPECT_STREQ(socket_error_str(), c.want) << c.code;
    }
}
#else
TEST(ResolverErrors, Texts) {
    struct { int code; int err; const char* want; } cases[] = {
        {HOST_NOT_FOUND, 0, "host not found"},
        {TRY_AGAIN, 0, "host not found or server failure"},
        {NO_RECOVERY, 0, "a nonrecoverable error occurred"},
        {NO_DATA, 0, "valid name, no data record of requested type"},
        {NETDB_INTERNAL, ENOENT, "network internal error 2"},
        {42, 0, "error 42"},
    };
    for (const auto& c : cases) {
        h_errno = c.code;
        // errno shows up only in the NETDB_INTERNAL text, where ENOENT appears as its number, 2.
        errno = c.err;
        EXPECT_STREQ(socket_error_str(), c.want) << c.code;
    }
}
#endif

}  // namespace
