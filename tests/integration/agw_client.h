// Test support: a small blocking AGW client (a station's application at the
// far end of the radio path; its own frame codec, apart from the mailbox's, so
// that a fault in one shows against the other) and the radio rig: Dire Wolf
// stations joined by tools/chansim in a run folder whose own HOME holds the
// ALSA configuration (the machine's sound setup is never touched).
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "integration/ports.h"

inline long long test_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The 36-byte AGW header: port at 0, kind at 4, PID at 6, call from at 8 and
// call to at 18 (10 bytes each), data length at 28 (32 bits little-endian).
constexpr std::size_t agw_test_header = 36;
struct agw_test_header_fields {
  int port = 0;
  char kind = 0;
  int pid = 0;
  char from[11] = {};
  char to[11] = {};
  uint32_t length = 0;
};

struct agw_in_frame {
  agw_test_header_fields h;
  std::vector<uint8_t> data;
  std::string text() const { return std::string(data.begin(), data.end()).c_str(); }
};

class agw_test_client {
 public:
  ~agw_test_client() { close_socket(); }

  // connects to 127.0.0.1:port, retrying until timeout_ms
  bool open(int port, int timeout_ms = 10000) {
    long long end = test_now_ms() + timeout_ms;
    while (test_now_ms() < end) {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
      }
      close_socket();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void close_socket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void send(char kind, int port = 0, const char* from = "", const char* to = "",
            const void* data = nullptr, std::size_t n = 0, int pid = 0) {
    std::vector<uint8_t> b(agw_test_header + n, 0);
    b[0] = static_cast<uint8_t>(port);
    b[4] = static_cast<uint8_t>(kind);
    b[6] = static_cast<uint8_t>(pid);
    std::memcpy(&b[8], from, std::min<std::size_t>(std::strlen(from), 9));
    std::memcpy(&b[18], to, std::min<std::size_t>(std::strlen(to), 9));
    for (int i = 0; i < 4; i++) b[28 + i] = static_cast<uint8_t>(n >> (8 * i));
    if (n) std::memcpy(&b[agw_test_header], data, n);
    write_all(b.data(), b.size());
  }
  void send_text(char kind, const char* from, const char* to, const std::string& text) {
    send(kind, 0, from, to, text.data(), text.size(), 0xF0);
  }

  // the next frame, false after timeout_ms
  bool next(agw_in_frame& f, int timeout_ms) {
    uint8_t head[agw_test_header];
    if (!read_all(head, sizeof head, timeout_ms)) return false;
    f.h.port = head[0];
    f.h.kind = static_cast<char>(head[4]);
    f.h.pid = head[6];
    std::memcpy(f.h.from, head + 8, 10);
    std::memcpy(f.h.to, head + 18, 10);
    f.h.length = static_cast<uint32_t>(head[28] | head[29] << 8 | head[30] << 16) |
                 static_cast<uint32_t>(head[31]) << 24;
    if (f.h.length > 1 << 20) return false;
    f.data.resize(f.h.length);
    return f.h.length == 0 || read_all(f.data.data(), f.h.length, timeout_ms);
  }
  // waits for a frame of this kind for which test() holds; others are kept in seen
  bool wait(char kind, agw_in_frame& f, int timeout_ms,
            const std::function<bool(const agw_in_frame&)>& test = nullptr) {
    long long end = test_now_ms() + timeout_ms;
    while (true) {
      long long left = end - test_now_ms();
      if (left <= 0 || !next(f, static_cast<int>(left))) return false;
      if (f.h.kind == kind && (!test || test(f))) return true;
      seen.push_back(f);
    }
  }
  // outstanding frames of a link ('Y', own call first)
  int outstanding(const char* own, const char* other, int timeout_ms = 5000) {
    send('Y', 0, own, other);
    agw_in_frame f;
    if (!wait('Y', f, timeout_ms) || f.data.size() != 4) return -1;
    return static_cast<int>(f.data[0] | f.data[1] << 8 | f.data[2] << 16 | f.data[3] << 24);
  }
  // link data received on own<-other collected until `until` appears in it
  bool receive_until(const char* other, std::string& got, const std::string& until,
                     int timeout_ms) {
    long long end = test_now_ms() + timeout_ms;
    for (auto& f : seen)
      if (f.h.kind == 'D' && !std::strcmp(f.h.from, other)) got += std::string(f.data.begin(), f.data.end());
    seen.erase(std::remove_if(seen.begin(), seen.end(),
                              [&](const agw_in_frame& f) {
                                return f.h.kind == 'D' && !std::strcmp(f.h.from, other);
                              }),
               seen.end());
    while (got.find(until) == std::string::npos) {
      long long left = end - test_now_ms();
      agw_in_frame f;
      if (left <= 0 || !wait('D', f, static_cast<int>(left),
                             [&](const agw_in_frame& x) { return !std::strcmp(x.h.from, other); }))
        return false;
      got += std::string(f.data.begin(), f.data.end());
    }
    return true;
  }

  std::vector<agw_in_frame> seen;

 private:
  void write_all(const uint8_t* p, std::size_t n) {
    while (n && fd_ >= 0) {
      ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
      if (w <= 0) return;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  bool read_all(uint8_t* p, std::size_t n, int timeout_ms) {
    long long end = test_now_ms() + timeout_ms;
    while (n) {
      pollfd pf{fd_, POLLIN, 0};
      long long left = end - test_now_ms();
      if (fd_ < 0 || left <= 0 || poll(&pf, 1, static_cast<int>(left)) <= 0) return false;
      ssize_t r = ::recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  int fd_ = -1;
};

// Dire Wolf stations on a simulated channel. Station i is named "S<i>", has
// a free AGW port of its own and the call calls[i].
class radio_rig {
 public:
  // tools/chansim of the build (VARNUMA_CHANSIM names another one)
  static std::string chansim() {
    if (const char* env = std::getenv("VARNUMA_CHANSIM")) return env;
    std::string bin = VARNUMA_BINARY;
    return bin.substr(0, bin.rfind('/') + 1) + "tools/chansim";
  }
  static bool direwolf_installed() {
    return std::system("command -v direwolf >/dev/null 2>&1") == 0;
  }
  static bool chansim_built() { return access(chansim().c_str(), X_OK) == 0; }
  // extra_conf of a quick channel for tests that need the link, not the
  // 1200-baud air: 9600 baud, short key-up and tail, no waiting slots
  static constexpr const char* fast_air =
      "MODEM 9600\nTXDELAY 5\nTXTAIL 2\nPERSIST 255\nSLOTTIME 1\n";

  explicit radio_rig(const std::vector<std::string>& calls, double speed = 1,
                     const std::string& extra_conf = "")
      : calls_(calls), agw_ports_(free_ports(static_cast<int>(calls.size()))) {
    char dir[] = "/tmp/varnuma-radio-XXXXXX";
    dir_ = mkdtemp(dir);
    std::string asound;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < calls.size(); i++) {
      std::string n = "S" + std::to_string(i);
      names.push_back(n);
      asound += "pcm.station" + n + " {\n  type file\n  slave.pcm \"null\"\n  file \"" + n +
                ".tx\"\n  format \"raw\"\n}\n";
      write_file(n + ".conf", "ADEVICE stdin station" + n + "\nACHANNELS 1\nARATE 44100\n" +
                                  "CHANNEL 0\nMYCALL " + calls[i] + "\nMODEM 1200\nAGWPORT " +
                                  std::to_string(agw_ports_[i]) +
                                  "\nKISSPORT 0\n" + extra_conf);
    }
    write_file(".asoundrc", asound);
    // the simulator first: it creates the FIFOs and keeps them open
    int control[2];
    if (pipe(control) != 0) return;
    std::vector<std::string> sim{chansim(), "-s", std::to_string(speed)};
    sim.insert(sim.end(), names.begin(), names.end());
    sim_ = spawn(sim, control[0], "chansim.log");
    ::close(control[0]);
    control_ = control[1];
    for (auto& n : names)
      for (int i = 0; i < 50 && access((dir_ + "/" + n + ".rx").c_str(), F_OK) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (std::size_t i = 0; i < names.size(); i++) stations_.push_back(start_station(i));
  }
  ~radio_rig() {
    for (pid_t p : stations_) stop(p);
    if (control_ >= 0) ::close(control_);
    stop(sim_);
    if (!getenv("VARNUMA_KEEP_RADIO")) {
      std::string cmd = "rm -rf " + dir_;
      if (std::system(cmd.c_str()) != 0) dir_ += "";
    }
  }
  int agw_port(int i) const { return agw_ports_.at(static_cast<std::size_t>(i)); }
  const std::string& dir() const { return dir_; }
  std::string log(int i) const { return read_file("S" + std::to_string(i) + ".log"); }
  // true once station i listens on its AGW port (a client started before
  // that is refused and waits for its retry)
  bool ready(int i, int timeout_ms = 10000) const {
    for (long long end = test_now_ms() + timeout_ms; test_now_ms() < end;) {
      if (log(i).find("Ready to accept AGW client") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Station i dies at once (SIGKILL: no DISC, no goodbye to its clients).
  void kill_station(int i) {
    pid_t& p = stations_.at(static_cast<std::size_t>(i));
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
    p = -1;
  }
  // Station i starts again with its configuration (a new log; ready() waits).
  void restart_station(int i) {
    stations_.at(static_cast<std::size_t>(i)) = start_station(static_cast<std::size_t>(i));
  }
  void sim_command(const std::string& line) {
    std::string l = line + "\n";
    if (::write(control_, l.data(), l.size()) < 0) control_ = control_;
  }

 private:
  void write_file(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
  }
  std::string read_file(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  pid_t start_station(std::size_t i) {
    std::string n = "S" + std::to_string(i);
    int in = ::open((dir_ + "/" + n + ".rx").c_str(), O_RDONLY);
    pid_t pid = spawn({"direwolf", "-c", n + ".conf", "-t", "0", "-q", "hd"}, in, n + ".log");
    ::close(in);
    return pid;
  }
  pid_t spawn(const std::vector<std::string>& args, int in, const std::string& log) {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      setenv("HOME", dir_.c_str(), 1);   // ALSA reads $HOME/.asoundrc: ours only
      dup2(in, 0);
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  static void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; i++) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  std::vector<std::string> calls_;
  std::vector<int> agw_ports_;
  std::string dir_;
  pid_t sim_ = -1;
  int control_ = -1;
  std::vector<pid_t> stations_;
};
