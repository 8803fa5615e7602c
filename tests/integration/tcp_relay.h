// Test support: a TCP relay on the loopback between a caller and the port it
// means to reach, which can cut the link once at a chosen moment: after
// `cut_after` bytes from the caller that follow the first `marker` text from
// the callee (for example the bytes of a compressed mail after the answer
// "FS "). Later connections pass untouched. One thread; stop() or the
// destructor ends it.
#pragma once
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

struct tcp_relay {
  std::string marker;            // text from the callee that starts the count
  long cut_after = -1;           // bytes from the caller after it; -1 never cut
  std::atomic<bool> cut{false};  // the link was cut
  std::atomic<long> relayed{0};  // bytes from the caller passed after the marker

  ~tcp_relay() { stop(); }

  bool start(int listen_port, int target_port) {
    target_ = target_port;
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = address(listen_port);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }

 private:
  static sockaddr_in address(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  void run() {
    while (running_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int caller = accept(listener_, nullptr, nullptr);
      if (caller < 0) continue;
      int callee = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = address(target_);
      if (connect(callee, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) pass(caller, callee);
      close(caller);
      close(callee);
    }
  }
  // One connection at a time, both ways, until one side closes or the cut.
  void pass(int caller, int callee) {
    std::string seen;   // the callee's recent bytes, for the marker
    bool counting = false;
    while (running_) {
      pollfd p[2] = {{caller, POLLIN, 0}, {callee, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      char buffer[512];
      for (int i = 0; i < 2; i++) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        std::size_t room = sizeof buffer;
        if (i == 0 && counting && !cut && cut_after >= 0)
          room = std::min<std::size_t>(room, static_cast<std::size_t>(cut_after - relayed));
        ssize_t n = room ? read(p[i].fd, buffer, room) : 0;
        if (n <= 0 && room) return;
        if (n > 0 && ::send(i == 0 ? callee : caller, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
        if (i == 1 && !counting && !marker.empty()) {
          seen.append(buffer, static_cast<std::size_t>(n));
          counting = seen.find(marker) != std::string::npos;
          if (seen.size() > 4096) seen.erase(0, seen.size() - marker.size());
        } else if (i == 0 && counting && !cut) {
          relayed += n;
          if (cut_after >= 0 && relayed >= cut_after) {
            cut = true;
            return;
          }
        }
      }
    }
  }
  int listener_ = -1, target_ = 0;
  std::atomic<bool> running_{true};
  std::thread thread_;
};
