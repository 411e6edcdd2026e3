// Small socket helpers: TCP sockets, free local ports, address comparison and
// name resolution.
#pragma once

// Declared only: the socket headers stay out of the files that include this,
// as Windows' socket header brings the whole Windows API's names with it.
struct sockaddr_storage;

#ifdef _WIN32
// Starts Winsock (WSAStartup) the first time it is called, for the whole
// process; every socket helper calls it first. 0 or -153.
int kovra_socket_startup();
#endif
// A new TCP socket of `family` in fd, close-on-exec; 0 or -153 (with a message).
int kovra_socket(int& fd, int family);
// A TCP port free at the moment of the call, on all interfaces if is_remote,
// else on 127.0.0.1; 0, the socket error, or -180.
int kovra_get_port(bool is_remote, int& port);
// Text for the resolver's last error (shared static buffer).
const char* socket_error_str();
// True for IPv4 127.0.0.1 and IPv6 ::1.
bool is_localhost(sockaddr_storage& a);
// True for the same family and the same IPv4 or IPv6 address.
bool same_ip_addr(sockaddr_storage& a, sockaddr_storage& b);
// IPv4 address of `name`, preferring one outside 127/8; 0 or -135 (with a message).
// Uses the system's name service (network_resolve.cpp): the task program
// never calls it, so that it links statically without the name service.
int resolve_hostname(const char* name, sockaddr_storage& a);
// A numeric IPv4 or IPv6 address as is, else resolve_hostname.
int resolve_hostname_or_ip_addr(const char* s, sockaddr_storage& a);
// Sets or clears O_NONBLOCK on fd; 0 or -154.
int kovra_socket_asynch(int fd, bool nonblocking);
// close(fd).
int kovra_close_socket(int fd);
// The socket's pending error (SO_ERROR), or errno if it cannot be read.
int get_socket_error(int fd);
// Nothing to reset on this platform.
void reset_dns();
// perror() prefixed with the local time, as the library's messages are.
void timed_perror(const char* what);
