// The AGW backend: the radio way in through AGW servers (Dire Wolf,
// QtSoundModem, LinBPQ, AGWPE). Owns the [agw] section of link.vrn, the
// server connections (non-blocking, retried in the background) and the table
// of AX.25 links held on them. The AX.25 state machine runs in the server;
// this side keeps the link state in step with the server's frames.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "link/agw_frame.h"
#include "link/driver.h"

constexpr int agw_max_servers = 4;
constexpr int agw_ports_per_server = 8;   // radio ports 0-7 of the first server, 8-15 ...
constexpr int agw_max_routes = 64;

struct agw_server_config {
  std::string host = "127.0.0.1";
  int port = 8000;
};

struct agw_route {
  char call[call_text_size];   // destination, canonical; without SSID it matches every SSID
  int port;                    // radio port
};

struct agw_config {
  std::vector<agw_server_config> servers;
  int port = 0;                   // radio port of outgoing links and UI frames
  std::vector<agw_route> routes;  // per destination
  int maxframes = 7;              // frames handed over per link and not yet acknowledged
  int paclen = 256;               // bytes per data frame (the server's PACLEN)
  int timeout = 90;               // seconds for a connect without digipeaters
};

// Limits of the settings.
constexpr int agw_min_paclen = 32, agw_max_paclen = 1024;
constexpr int agw_min_maxframes = 1, agw_max_maxframes = 32;

// One line of the [agw] section ("key = value", ';' comments already gone or
// not); false and a trace line for a line that is not understood.
bool agw_config_line(const char* line, agw_config& cfg);
// The [agw] section written into a new link.vrn.
extern const char* agw_default_section;

// The AGW backend as the link layer and the tests see it: the driver
// operations, and the end of the program.
class agw_driver : public link_driver {
 public:
  // At the end of the program: disconnect every link and wait (at most
  // max_ms) for the server to confirm, then unregister and close, so that no
  // link stays behind in the server. The servers are not connected again.
  virtual void finish(unsigned max_ms) = 0;
  // servers that have answered the session start (tests, status)
  virtual int servers_ready() const = 0;
};

// A backend for the configuration, connecting to its servers in the
// background; not registered.
std::unique_ptr<agw_driver> agw_create(const agw_config& cfg);

// Reads the [agw] section of link.vrn, and with at least one server line
// starts the backend and registers it; null when AGW is not configured.
agw_driver* agw_start();
