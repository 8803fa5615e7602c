// Test support: TCP ports on the loopback for the mailboxes and radio
// stations of a test. Every test program process has a block of its own,
// chosen by its process id below the ephemeral range, so that tests run side
// by side (ctest -j) never share a port: ports the system picks at random
// could be picked twice by two processes before either program binds them.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

constexpr int test_port_first = 12000, test_port_block = 8, test_port_blocks = 2500;

// True when nothing listens on port now.
inline bool port_free(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return free;
}

inline int test_port_base() {
  return test_port_first + static_cast<int>(getpid() % test_port_blocks) * test_port_block;
}

// n distinct ports of the process's block, taken in turn (a test that ends
// leaves its ports to the next one), skipping any that is in use. The last
// port of the block is kept for free_tcp_port.
inline std::vector<int> free_ports(int n) {
  static int next = 0;
  constexpr int turn = test_port_block - 1;
  std::vector<int> ports;
  for (int tries = 0; static_cast<int>(ports.size()) < n && tries < turn; tries++) {
    int port = test_port_base() + next++ % turn;
    if (port_free(port)) ports.push_back(port);
  }
  return ports;
}

// The port of the mailbox's TCP way in, the same for the whole run.
inline int free_tcp_port() { return test_port_base() + test_port_block - 1; }
