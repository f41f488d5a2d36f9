#pragma once
// Plain loopback sockets for the listener tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <vector>

namespace tremvalo::mcptest {

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A socket connected to 127.0.0.1:port with a receive timeout, or -1.
inline int connectLoopback(uint16_t port, int timeoutSeconds = 10) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{timeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A socket listening on 127.0.0.1:port (address reuse on), or -1.
inline int listenLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A loopback port nobody listens on right now, as the system hands them out.
inline uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// `count` consecutive loopback ports that nothing listens on right now, or
// none. They lie below the kernel's ephemeral ports and away from the
// program's 19789–19799, and start at a random place, so a service under
// test neither meets a running program nor another test run doing the same.
inline std::vector<uint16_t> freePortRange(size_t count) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> first(20'000, 32'000);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::vector<uint16_t> ports;
    for (int port = first(random); ports.size() < count; ++port) {
      int fd = listenLoopback(static_cast<uint16_t>(port));
      if (fd < 0) break;
      ::close(fd);
      ports.push_back(static_cast<uint16_t>(port));
    }
    if (ports.size() == count) return ports;
  }
  return {};
}

}  // namespace tremvalo::mcptest
