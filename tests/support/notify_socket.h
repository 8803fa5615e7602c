// Test support: a datagram socket standing in for systemd's notify socket
// (by path or by abstract name); a thread keeps every message with the time
// it arrived.
#pragma once
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using clock_type = std::chrono::steady_clock;

struct notify_message {
  std::string text;
  clock_type::time_point at;
};

// The constructor binds the socket before it starts the reader, which stamps each non-empty
// datagram and appends it to got_ under mutex_; messages() and wait_for() take the same lock.
class fake_manager {
 public:
  explicit fake_manager(bool abstract) {
    name_ = (abstract ? "@varnuma-notify-" : "/tmp/varnuma-notify-") + std::to_string(getpid());
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, name_.data(), name_.size());
    // A leading zero byte marks an abstract name on Linux, while name() keeps the '@' form; for a
    // path, a leftover socket file would make bind fail.
    if (abstract) a.sun_path[0] = 0;
    else unlink(name_.c_str());
    // The length covers just the name, since trailing zero bytes would count as part of an
    // abstract name.
    bind(fd_, reinterpret_cast<sockaddr*>(&a),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size()));
    // recv gives up after 50 ms, so the reader sees done_ even when nothing arrives; otherwise
    // join() could block forever.
    timeval tv{0, 50000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    reader_ = std::thread([this] {
      char buf[256];
      while (!done_) {
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        got_.push_back({std::string(buf, static_cast<std::size_t>(n)), clock_type::now()});
      }
    });
  }
  ~fake_manager() {
    // The reader must have ended before fd_ is closed, as it still calls recv on it.
    done_ = true;
    reader_.join();
    close(fd_);
    if (name_[0] == '/') unlink(name_.c_str());
  }
  const std::string& name() const { return name_; }
  std::vector<notify_message> messages() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));   // the last ones arrive
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }
  // waits up to ms for a message with this text
  bool wait_for(const std::string& text, int ms) {
    // The lock is dropped before each sleep so the reader can append; ms = 100 gives six looks, at
    // 0 to 100.
    for (int waited = 0; waited <= ms; waited += 20) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& m : got_)
          if (m.text == text) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::string name_;
  int fd_ = -1;
  std::atomic<bool> done_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::vector<notify_message> got_;
};

