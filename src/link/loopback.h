// The loopback backend, for tests: connections inside the process. A test
// plays the remote stations (calls the mailbox, answers its connects, sends
// and takes bytes, drops links, feeds monitor frames); a connect to one of the
// mailbox's own callsigns becomes a pair of channels joined to each other.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "link/driver.h"

class loopback_driver : public link_driver {
 public:
  struct ui_frame {
    std::string source, destination_path, text;
  };

  // settings a test may change
  std::set<std::string> reachable;    // destinations that answer a connect
  int setup_polls = 1;                // state queries in set-up before connected
  std::size_t window = 4096;          // send room of a connection
  std::size_t frame_max = 256;        // a frame is closed at this size at the latest

  // --- the remote side, as a test plays it
  // A station calls the mailbox on callsign to; returns the connection.
  int call_in(const char* from, const char* to, const std::vector<std::string>& digis = {});
  void remote_send(int conn, const std::string& bytes);
  std::string remote_take(int conn);                  // bytes of the closed frames
  std::vector<std::string> remote_frames(int conn);   // the closed frames, one by one
  std::string unsent(int conn) const;                 // the frame not yet closed
  void remote_disconnect(int conn);
  int outgoing(const char* destination) const;        // connection of the last connect to it
  bool exists(int conn) const;
  void feed_monitor(const address_record& frame);
  std::vector<ui_frame> ui_sent;
  uint32_t monitor_mask() const { return mask_; }
  bool monitoring() const { return monitor_on_; }

  // --- link_driver
  const char* name() const override { return "Loopback"; }
  const char* version() const override { return "1.0"; }
  bool present() const override { return true; }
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
  bool takes_config_upload() const override { return true; }   // tests of CFGFLEX

 private:
  struct conn {
    int state;
    int polls;
    bool incoming, handed;
    bool released;                     // forgotten by the link layer
    int partner;                       // the joined connection, 0: the test is the remote side
    std::string remote, own;           // remote station and own callsign
    std::vector<std::string> digis;
    std::vector<uint8_t> rx;           // for the mailbox
    std::string frame;                 // sent, frame not yet closed
    std::string delivered;             // closed frames the remote side has not taken
    std::vector<std::string> frames;
  };
  conn* get(int id);
  const conn* get(int id) const;
  int add(conn c);
  void close_frame(conn& c);

  std::map<int, conn> conns_;
  std::set<std::string> listened_;
  std::deque<address_record> monitored_;
  uint32_t mask_ = 0;
  bool monitor_on_ = false;
  int next_id_ = 1;
};
