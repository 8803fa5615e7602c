// The TCP backend: listening ports for users and partner mailboxes reaching
// the mailbox over IP (IPv4 and IPv6), outgoing connections to partners
// configured by callsign, each raw or telnet. Owns the [tcp] section of
// link.vrn. Sockets are non-blocking and watched by the main loop's poll().
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>
#include "link/driver.h"

struct tcp_listen_config {
  std::string address;   // numeric address or host name
  int port;              // 0: any free port (tests)
  bool telnet;
};

struct tcp_partner_config {
  std::string call;      // upper case; without SSID it stands for every SSID
  std::string host;
  int port;
  bool telnet;
  std::vector<login_step> login;   // the "login" lines of this partner
};

struct tcp_config {
  std::vector<tcp_listen_config> listens;
  std::vector<tcp_partner_config> partners;
  unsigned login_seconds = 30;   // a caller that has not logged in by then is disconnected
  unsigned pending_logins = 4;  // callers of one address that have not logged in yet
};

// One line of the [tcp] section; false and a trace line when it is not understood.
bool tcp_config_line(const std::string& line, tcp_config& cfg);

// The TCP backend as the link layer and the tests see it: the driver
// operations, the ports it listens on and its connections.
class tcp_driver : public link_driver {
 public:
  // the port a listening socket is bound to (tests listen on port 0); -1 none
  virtual int bound_port(std::size_t index) const = 0;
  virtual std::size_t connection_count() const = 0;
};

// A backend for the configuration, its listening sockets open; not registered.
std::unique_ptr<tcp_driver> tcp_create(const tcp_config& cfg);

// Reads the [tcp] section of link.vrn and starts and registers the backend
// when it has a listen or partner line; null otherwise.
tcp_driver* tcp_start();
