// Test support: a scripted partner mailbox N0RLI that speaks the ASCII
// forward protocol as the captured session with an FBB mailbox shows: lines
// end with CR, offers are answered "OK", "NO - ...", "LATER - ..." or
// "REJ - ...", an accepted mail's title and text follow up to a Ctrl-Z
// line, and the partner prompts with "N0RLI BBS>". It calls the mailbox's
// TCP way in, or listens for the mailbox's call with a login dialogue.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include "integration/line_client.h"

struct ascii_partner {
  static constexpr const char* prompt = "N0RLI BBS>";
  line_client c;
  std::size_t at = 0;   // the next unread byte of c.got
  int server = -1;

  ascii_partner() = default;
  ascii_partner(const ascii_partner&) = delete;
  ascii_partner& operator=(const ascii_partner&) = delete;
  ~ascii_partner() {
    if (server >= 0) close(server);
  }

  bool listen_on(int port) {
    server = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(server, 2) == 0;
  }
  // Takes the mailbox's call; a connection still open is dropped first.
  bool take_call(int ms = 30000) {
    hangup();
    pollfd p{server, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    c.fd = accept(server, nullptr, nullptr);
    c.got.clear();
    c.closed = false;
    at = 0;
    return c.fd >= 0;
  }
  void hangup() {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
  }

  // The next line without its end (CR or LF; the LF of CR LF is skipped).
  bool line(std::string& out, int ms = 15000) {
    for (int waited = 0;; waited += 50) {
      while (at < c.got.size() && c.got[at] == '\n') at++;
      std::size_t end = c.got.find_first_of("\r\n", at);
      if (end != std::string::npos) {
        out = c.got.substr(at, end - at);
        at = end + 1;
        return true;
      }
      if (waited >= ms || !c.read_some(50)) return false;
    }
  }
  // Lines up to one that begins with start (returned in out).
  bool until(const std::string& start, std::string* out = nullptr, int ms = 15000) {
    std::string l;
    while (line(l, ms))
      if (l.compare(0, start.size(), start) == 0) {
        if (out) *out = l;
        return true;
      }
    return false;
  }
  bool send(const std::string& l) { return c.send(l); }

  // After "OK": the title and the text (lines joined by '\n') up to the
  // Ctrl-Z line.
  bool take_mail(std::string& title, std::string& text) {
    text.clear();
    if (!line(title)) return false;
    std::string l;
    while (line(l)) {
      if (l.find('\x1a') != std::string::npos) return true;
      text += l + "\n";
    }
    return false;
  }
  // Offers a mail: the S line, "OK" awaited, title, text and Ctrl-Z; then
  // the mailbox's prompt.
  bool give_mail(const std::string& offer, const std::string& title, const std::string& text) {
    std::string answer;
    if (!send(offer) || !line(answer) || answer != "OK") return false;
    std::string raw = title + "\r";
    for (char ch : text) raw += ch == '\n' ? '\r' : ch;
    return c.send_raw(raw + "\x1a\r") && until(">");
  }
};
