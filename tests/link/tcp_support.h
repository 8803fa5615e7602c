// Test support for the TCP way in: a client socket driven from inside a task
// (non-blocking, so that the mailbox's tasks keep running while it waits), a
// stub of the password login and a user task with selectable behaviour.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>
#include "kernel/task.h"
#include "link/terminal.h"
#include "link_fixture.h"

struct tcp_client {
  int fd = -1;
  std::string received;
  bool closed = false;

  ~tcp_client() {
    if (fd >= 0) close(fd);
  }
  // from: the IPv4 source address (another loopback address is another caller)
  bool open(int port, int family = AF_INET, const char* from = nullptr) {
    fd = socket(family, SOCK_STREAM, 0);
    if (fd < 0) return false;
    if (from) {
      sockaddr_in own{};
      own.sin_family = AF_INET;
      inet_pton(AF_INET, from, &own.sin_addr);
      if (bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) return false;
    }
    int rc;
    if (family == AF_INET6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<uint16_t>(port));
      a.sin6_addr = in6addr_loopback;
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) return false;
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return true;
  }
  void send(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
      ssize_t w = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (w > 0) done += static_cast<std::size_t>(w);
      else if (w < 0 && errno == EAGAIN) t_delay(5);   // the mailbox reads meanwhile
      else return;
    }
  }
  void pump() {
    char buffer[65536];
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
      if (n == 0) closed = true;
      if (n <= 0) return;
    }
  }
  bool wait_text(const std::string& what, int ms = 3000) {
    return LinkHome::wait_for([&] {
      pump();
      return received.find(what) != std::string::npos;
    }, ms);
  }
  bool wait_closed(int ms = 3000) {
    return LinkHome::wait_for([&] {
      pump();
      return closed;
    }, ms);
  }
};

// "login:" and "password:" with the password "secret", three tries.
inline int stub_login(char* call) {
  for (int tries = 0; tries < 3; tries++) {
    char name[9], password[10];
    putf("login: ");
    readline(name, 8, 1);
    putf("password: ");
    readline(password, 9, 1);
    if (name[0] && !std::strcmp(password, "secret")) {
      std::snprintf(call, call_size, "%s", name);
      for (char* p = call; *p; p++) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
      return 1;
    }
    putf("\nlogin incorrect.\n");
  }
  return 0;
}
