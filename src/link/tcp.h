// The TCP backend: listening ports for users and partner mailboxes reaching
// the mailbox over IP (IPv4 and IPv6), outgoing connections to partners
// configured by callsign, each raw or telnet. Owns the [tcp] section of
// link.vrn. Sockets are non-blocking and watched by the main loop's poll().
#pragma once
#include <netdb.h>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "link/driver.h"
#include "link/telnet.h"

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

class tcp_driver : public link_driver {
 public:
  explicit tcp_driver(const tcp_config& cfg);
  ~tcp_driver() override;

  const char* name() const override { return "TCP"; }
  const char* version() const override { return "1.0"; }
  bool present() const override { return !listeners_.empty() || !cfg_.partners.empty(); }
  void listen(const char*) override {}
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
  void monitor(uint32_t, bool) override {}
  bool monitor_frame(address_record&) override { return false; }
  void send_ui(const char*, const char*, const uint8_t*, std::size_t) override {}
  bool needs_login() const override { return true; }
  bool peer(int conn, char* out, std::size_t size) const override;
  bool lf_ends_lines() const override { return true; }
  bool crlf_line_ends(int conn) const override;
  void hide_input(int conn, bool hidden) override;
  void logged_in(int conn) override;
  void housekeeping() override;
  const std::vector<login_step>* login_script(int conn) const override;

  // the port a listening socket is bound to (tests listen on port 0)
  int bound_port(std::size_t index) const;
  std::size_t connection_count() const { return conns_.size(); }

  struct conn;

 private:
  struct listener {
    int fd;
    bool telnet;
    int port;
  };
  void open_listener(const tcp_listen_config& l);
  void accept_all(listener& l);
  void readable(conn& c);
  void write_out(conn& c);
  void start_socket(conn& c);
  void resolved(conn& c);
  void connect_done(conn& c);
  void close_conn(conn& c);
  void update_events(conn& c);
  conn* find_conn(int id) const;
  conn* conn_of_fd(int fd) const;
  void collect();
  static void on_poll(int fd, short revents, void* context);

  tcp_config cfg_;
  std::vector<listener> listeners_;
  std::map<int, std::unique_ptr<conn>> conns_;
  int next_id_ = 1;
};

// Reads the [tcp] section of link.vrn and starts and registers the backend
// when it has a listen or partner line; null otherwise.
tcp_driver* tcp_start();
