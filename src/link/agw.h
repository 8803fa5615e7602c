// The AGW backend: the radio way in through AGW servers (Dire Wolf,
// QtSoundModem, LinBPQ, AGWPE). Owns the [agw] section of link.vrn, the
// server connections (non-blocking, retried in the background) and the table
// of AX.25 links held on them. The AX.25 state machine runs in the server;
// this side keeps the link state in step with the server's frames.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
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

class agw_driver : public link_driver {
 public:
  explicit agw_driver(const agw_config& cfg);
  ~agw_driver() override;

  const char* name() const override { return "AGW"; }
  const char* version() const override;
  bool present() const override { return !servers_.empty(); }
  void listen(const char* call) override;
  int accept(const char* call) override;
  int connect(const char* source, const char* destination_path) override;
  int find(const char* source, const char* destination) override;
  int state(int conn) override;
  bool address(int conn, address_record& out) override;
  int send_credit(int conn) override;
  void send(int conn, const uint8_t* data, std::size_t n) override;
  void push(int conn) override;
  bool receive(int conn, std::vector<uint8_t>& block) override;
  void disconnect(int conn) override;
  void release(int conn) override;
  void monitor(uint32_t port_mask, bool on) override;
  bool monitor_frame(address_record& out) override;
  void send_ui(const char* source, const char* destination_path, const uint8_t* data,
               std::size_t n) override;
  void housekeeping() override;

  // At the end of the program: disconnect every link and wait (at most
  // max_ms) for the server to confirm, then unregister and close, so that no
  // link stays behind in the server. The servers are not connected again.
  void finish(unsigned max_ms);
  // servers that have answered the session start (tests, status)
  int servers_ready() const;

  struct server;
  struct link;

 private:
  void start_connect(server& s);
  void connected(server& s);
  void drop(server& s, const char* reason);
  void readable(server& s);
  bool handle_frame(server& s, const agw_header& h, const uint8_t* data);
  void link_frame(server& s, const agw_header& h, const uint8_t* data);
  void queue_frame(server& s, const agw_header& h, const uint8_t* data, std::size_t n);
  void flush_out(server& s);
  void apply_monitor(server& s);
  void send_register(server& s, const char* call);
  void send_data(link& l, std::size_t n);
  void send_disconnect(link& l);
  void query_outstanding(link& l);
  int outstanding_own(link& l, uint32_t held);
  void end_link(link& l);
  int take_handle();
  link* find_link(int conn);
  link* match(int server, int port, const char* own, const char* other);
  int choose_port(const char* destination) const;
  server* port_server(int port, int& agw_port);
  void collect();
  static void on_poll(int fd, short revents, void* context);

  agw_config cfg_;
  std::vector<std::unique_ptr<server>> servers_;
  std::vector<std::unique_ptr<link>> links_;
  std::vector<std::string> calls_;            // registered and accepted, canonical
  std::vector<std::string> source_calls_;     // registered for outgoing links only
  std::deque<address_record> monitored_;
  std::size_t monitored_bytes_ = 0;
  uint32_t monitor_mask_ = 0;
  bool monitor_on_ = false;
  ax25_modulo_table modulo_;
  int next_handle_ = 1;
  bool finished_ = false;           // after finish: no more server connections
};

// Reads the [agw] section of link.vrn, and with at least one server line
// starts the backend and registers it; null when AGW is not configured.
agw_driver* agw_start();
