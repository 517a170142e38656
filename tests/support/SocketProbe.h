#pragma once
// What the kernel says of a TCP socket of this process, for tests that check how bytes leave it
// rather than how long they take: whether TCP_NODELAY is on, and how many data segments it has
// sent (TCP_INFO).
#include <arpa/inet.h>
#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>

namespace testsupport {

// This process's descriptor of the IPv4 TCP socket whose peer is at PEERPORT (and whose own
// port is LOCALPORT, unless 0); -1 when there is none.
inline int FindSocket(std::uint16_t peerPort, std::uint16_t localPort = 0) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
            peer.sin_family != AF_INET || ntohs(peer.sin_port) != peerPort)
            continue;
        if (localPort != 0 &&
            (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
             ntohs(local.sin_port) != localPort))
            continue;
        found = fd;
        break;
    }
    ::closedir(dir);
    return found;
}

// 1 when the socket has TCP_NODELAY, 0 when not, -1 when it cannot be read.
inline int NoDelay(int fd) {
    int on = -1;
    socklen_t size = sizeof on;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0 ? on : -1;
}

// The data segments the socket has sent so far; -1 when it cannot be read.
inline long long DataSegmentsSent(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
    return info.tcpi_data_segs_out;
}

}  // namespace testsupport
