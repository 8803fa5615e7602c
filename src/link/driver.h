// The layer-2 driver interface: what the link layer relies on of an AX.25
// stack (or of a stand-in for one). Backends: AGW (radio through Dire Wolf and
// the like), TCP (users and partners over IP), loopback (tests). Several may
// be registered at once; the channel table maps each channel to a backend and
// that backend's connection handle (> 0).
//
// Additions to the first draft (all compatible with it):
// - accept(""): the link daemon also asks for connections of a way in that
//   carries no AX.25 address (TCP); a radio backend returns 0 for it.
// - lf_ends_lines(): a backend whose peers may end lines with LF alone (TCP).
// - crlf_line_ends(), hide_input(): a telnet connection's line end and its
//   echo while a password is read.
// - logged_in(): the end of a password login (TCP counts the callers of one
//   address still at the login).
// - takes_config_upload(): whether CFGFLEX can upload the stack's
//   configuration through this backend.
// - housekeeping(): called by the link daemon on every pass (about 15 times a
//   second) for time-outs and other periodic work of the backend.
// - link_wakeup(): a backend calls it when data arrived on a connection, when
//   send room became free or when the connection's state changed; the task
//   waiting on that channel then runs at once instead of at its next poll.
// - driver_unregister(), link_driver_list(): the registered backends.
// - login_script(): the partner's prompts and our answers on an outgoing
//   connection that lands at a login (TCP partners).
// - The configuration file link.vrn is read by link/link_config.h; a backend
//   takes the lines of its own section with link_config_section("agw") etc.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One step of a partner's login: wait for the prompt, send the answer
// ("$call": our callsign, "$password": the partner's password from the
// password file).
struct login_step {
  std::string expect;
  std::string answer;
};

constexpr int max_digis = 8;
constexpr std::size_t call_text_size = 10;   // "DL1ABC-15" + NUL

// Frame kinds of an address record.
enum frame_kind : int { fk_i = 1, fk_rr, fk_rnr, fk_rej, fk_sabm, fk_disc, fk_dm, fk_ua,
                        fk_frmr, fk_ui };

// The description of a connection or of a monitored frame.
struct address_record {
  char destination[call_text_size];   // for a connection: the remote station
  char source[call_text_size];        // for a connection: the mailbox's own call
  int digi_count;
  int digis_passed;
  char digis[max_digis][call_text_size];
  int port;
  int pid;
  int kind;                           // frame_kind
  int command, poll, nr, ns, dama;
  int transmitted;                    // 0 = received
  std::vector<uint8_t> data;          // the frame's information field
};

// Connection states as the link layer tests them (FlexNet's low 3 bits):
// 0 and 1 disconnected, 2 to 4 being set up, 5 to 7 connected.
constexpr int ls_disconnected = 0, ls_setup = 2, ls_connected = 5;

class link_driver {
 public:
  virtual ~link_driver() = default;
  virtual const char* name() const = 0;          // "AGW", "TCP", "Loopback"
  virtual const char* version() const = 0;
  virtual bool present() const = 0;              // configured and reachable
  // accept connections to this callsign (every mycall callsign is registered)
  virtual void listen(const char* call) = 0;
  // next new incoming connection to this callsign, 0 = none
  virtual int accept(const char* call) = 0;
  // start an outgoing connection: destination with digipeater path, e.g.
  // "DB0XYZ DB0ABC"; 0 when this backend cannot reach it
  virtual int connect(const char* source, const char* destination_path) = 0;
  // an existing connection from source to destination (SSID choice), 0 none
  virtual int find(const char* source, const char* destination) = 0;
  virtual int state(int conn) = 0;
  virtual bool address(int conn, address_record& out) = 0;
  // bytes that may be handed over now without overfilling the link
  virtual int send_credit(int conn) = 0;
  virtual void send(int conn, const uint8_t* data, std::size_t n) = 0;
  virtual void push(int conn) = 0;               // send the pending frame now
  // the next received block; false when nothing is waiting
  virtual bool receive(int conn, std::vector<uint8_t>& block) = 0;
  virtual void disconnect(int conn) = 0;
  virtual void release(int conn) = 0;            // forget a dead connection
  // monitoring: port mask (bit n = port n), on or off
  virtual void monitor(uint32_t port_mask, bool on) = 0;
  virtual bool monitor_frame(address_record& out) = 0;
  virtual void send_ui(const char* source, const char* destination_path, const uint8_t* data,
                       std::size_t n) = 0;
  // true for a way in that carries no AX.25 address (the callsign is proved
  // by the password login first)
  virtual bool needs_login() const { return false; }
  // the peer's address text for session.peer ("" for radio)
  virtual bool peer(int, char* out, std::size_t size) const {
    if (size) out[0] = 0;
    return false;
  }
  // true when a lone LF from the peer ends a line in the link line input
  virtual bool lf_ends_lines() const { return false; }
  // true when a line end goes out as CR LF (telnet) instead of CR
  virtual bool crlf_line_ends(int) const { return false; }
  // while a password is read: the peer's program should not show what is typed
  virtual void hide_input(int, bool) {}
  // the caller of a way in that needs a login has proved its callsign
  virtual void logged_in(int) {}
  // periodic work (time-outs); called by the link daemon on every pass
  virtual void housekeeping() {}
  // the login steps of an outgoing connection; null or empty: none
  virtual const std::vector<login_step>* login_script(int) const { return nullptr; }
  // true when the backend's stack takes a configuration file uploaded over a
  // connection to one of its nodes (CFGFLEX); AGW and TCP have none
  virtual bool takes_config_upload() const { return false; }
};

// Backends in registration order (the order makeconn tries them in).
void driver_register(link_driver* driver);
void driver_unregister(link_driver* driver);
const std::vector<link_driver*>& link_driver_list();

// Called by a backend: input, send room or a state change on a connection.
void link_wakeup(link_driver* driver, int conn);
