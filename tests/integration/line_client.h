// Test support for integration tests: one line-oriented connection to the
// mailbox, over its TCP way in or the console's local socket, as a user's
// terminal program would hold it. Lines go out ended with CR; what comes back
// collects in `got` until a text the test waits for appears.
#pragma once
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdio>
#include <string>
#include "integration/ports.h"

struct line_client {
  static constexpr const char* prompt = "-->";   // the end of the default prompt "(%b)-->"

  int fd = -1;
  std::string got;
  bool closed = false;

  line_client() = default;
  line_client(const line_client&) = delete;
  line_client& operator=(const line_client&) = delete;
  ~line_client() {
    if (fd >= 0) close(fd);
  }

  bool open_tcp(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return open_address(AF_INET, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  bool open_console(const std::string& home) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/console.sock", home.c_str());
    return open_address(AF_UNIX, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

  // The sysop's session at the console socket of the mailbox in home: logged
  // in ("." as the callsign: the sysop's own) and at the prompt.
  bool open_sysop_console(const std::string& home) {
    return open_console(home) && expect("login: ") && command(".");
  }

  // Reads what arrives within ms; false once the mailbox closed the connection.
  bool read_some(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (closed || poll(&p, 1, ms) <= 0) return !closed;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
      closed = true;
    else
      got.append(buffer, static_cast<std::size_t>(n));
    return !closed;
  }
  // Collects output until it holds text; false after ms or when closed.
  bool expect(const std::string& text, int ms = 15000) {
    for (int waited = 0; got.find(text) == std::string::npos; waited += 50)
      if (waited >= ms || !read_some(50)) return false;
    return true;
  }
  // Collects output until end follows the last marker.
  bool expect_after(const std::string& marker, const std::string& end, int ms = 15000) {
    for (int waited = 0; waited < ms; waited += 50) {
      std::size_t at = got.rfind(marker);
      if (at != std::string::npos && got.find(end, at + marker.size()) != std::string::npos) return true;
      if (!read_some(50)) return false;
    }
    return false;
  }
  // True when the mailbox closes the connection within ms.
  bool wait_closed(int ms = 15000) {
    for (int waited = 0; waited < ms; waited += 50)
      if (!read_some(50)) return true;
    return false;
  }

  bool send_raw(const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  bool send(const std::string& line) { return send_raw(line + "\r"); }
  // Sends a line and collects the answer up to until.
  bool command(const std::string& line, const std::string& until = prompt) {
    got.clear();
    return send(line) && expect(until);
  }
  // Sends the lines of a mail text ('\n' between them), the last one being
  // its end marker, and collects the answer up to until.
  bool text(const std::string& lines, const std::string& until = prompt) {
    got.clear();
    std::string raw = lines;
    for (char& c : raw)
      if (c == '\n') c = '\r';
    return send_raw(raw) && expect(until);
  }

 private:
  bool open_address(int family, const sockaddr* a, socklen_t size) {
    for (int i = 0; i < 150; i++) {
      fd = socket(family, SOCK_STREAM, 0);
      if (connect(fd, a, size) == 0) return true;
      close(fd);
      fd = -1;
      usleep(100000);
    }
    return false;
  }
};

// The questions of a first login (name, home mailbox) answered until the
// prompt comes, over any way in: next(until, ms) reads more output into got,
// say(line) sends a line.
template <class Reader, class Sender>
bool answer_questions(std::string& got, Reader next, Sender say, const char* name, const char* homebbs,
                      int ms) {
  for (int waited = 0; waited < ms; waited += 100) {
    if (got.find(line_client::prompt) != std::string::npos) return true;
    const char* answer = got.find("Name   : ") != std::string::npos      ? name
                         : got.find("HomeBBS: ") != std::string::npos    ? homebbs
                                                                         : nullptr;
    if (answer) {
      got.clear();
      say(answer);
    } else {
      next(line_client::prompt, 100);
    }
  }
  return false;
}

// A user's login over the TCP way in at port (callsign, TTY password), the
// questions of a first login answered with name and homebbs; true at the
// prompt. An open connection is used as it is.
inline bool tcp_login(line_client& c, int port, const char* call, const char* password, const char* name,
                      const char* homebbs, int ms = 20000) {
  if ((c.fd < 0 && !c.open_tcp(port)) || !c.expect("login: ") || !c.command(call, "password: ")) return false;
  c.got.clear();
  if (!c.send(password)) return false;
  return answer_questions(
      c.got, [&](const char* until, int wait) { return c.expect(until, wait); },
      [&](const char* line) { c.send(line); }, name, homebbs, ms);
}
