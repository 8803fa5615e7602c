// The loopback backend: connections kept in a table, frames closed on push or
// at frame_max, joined pairs for connects to the mailbox's own callsigns.
#include "link/loopback.h"
#include <cstring>

namespace {
// Plays a link backend in memory: connections are entries in one map keyed by id, and bytes move
// between their buffers without sockets. Sent bytes gather in the open frame; closing it passes
// them to the receive buffer of the joined partner or, without a partner, to the text the remote
// side takes. Calls that give the other end data or room also call link_wakeup. Release only marks
// an entry, so its id is not used again and delivered text can still be taken.
std::string first_word(const char* text) {
  std::string s(text);
  return s.substr(0, s.find(' '));
}
}  // namespace

// A released entry looks like an unknown id here, which is how the methods built on get() ignore
// it.
loopback_driver::conn* loopback_driver::get(int id) {
  auto it = conns_.find(id);
  return it == conns_.end() || it->second.released ? nullptr : &it->second;
}

const loopback_driver::conn* loopback_driver::get(int id) const {
  auto it = conns_.find(id);
  return it == conns_.end() || it->second.released ? nullptr : &it->second;
}

// Ids count up from 1, which leaves 0 free to mean "no connection" in accept, find and the partner
// field.
int loopback_driver::add(conn c) {
  int id = next_id_++;
  conns_[id] = std::move(c);
  return id;
}

int loopback_driver::call_in(const char* from, const char* to,
                             const std::vector<std::string>& digis) {
  conn c{ls_connected, 0, true, false, false, 0, from, to, digis, {}, {}, {}, {}};
  return add(std::move(c));
}

void loopback_driver::remote_send(int id, const std::string& bytes) {
  conn* c = get(id);
  // Relies on the order of the state numbers: below ls_connected no bytes are accepted.
  if (!c || c->state < ls_connected) return;
  c->rx.insert(c->rx.end(), bytes.begin(), bytes.end());
  link_wakeup(this, id);
}

std::string loopback_driver::remote_take(int id) {
  auto it = conns_.find(id);   // what was sent before the release stays readable
  if (it == conns_.end()) return "";
  std::string s;
  // The swap empties the store, so a second call returns "". Bytes in it count against
  // send_credit, hence the wake-up.
  s.swap(it->second.delivered);
  link_wakeup(this, id);   // send room again
  return s;
}

std::vector<std::string> loopback_driver::remote_frames(int id) {
  conn* c = get(id);
  if (!c) return {};
  std::vector<std::string> f;
  f.swap(c->frames);
  return f;
}

std::string loopback_driver::unsent(int id) const {
  const conn* c = get(id);
  return c ? c->frame : "";
}

void loopback_driver::remote_disconnect(int id) {
  conn* c = get(id);
  if (!c) return;
  c->state = ls_disconnected;
  link_wakeup(this, id);
}

int loopback_driver::outgoing(const char* destination) const {
  int found = 0;
  // The map runs in ascending id order, so the last match is the newest connect, a failed one
  // included.
  for (const auto& [id, c] : conns_)
    if (!c.incoming && !c.released && c.remote == destination) found = id;
  return found;
}

bool loopback_driver::exists(int id) const { return get(id) != nullptr; }

void loopback_driver::feed_monitor(const address_record& frame) { monitored_.push_back(frame); }

void loopback_driver::listen(const char* call) { listened_.insert(call); }

int loopback_driver::accept(const char* call) {
  for (auto& [id, c] : conns_)
    if (c.incoming && !c.handed && !c.released && c.own == call) {
      c.handed = true;
      return id;
    }
  return 0;
}

int loopback_driver::connect(const char* source, const char* destination_path) {
  std::string dest = first_word(destination_path);
  std::vector<std::string> digis;
  // "AA BB  CC" gives the destination AA and the digis BB and CC; runs of blanks are skipped and a
  // trailing blank ends the loop.
  for (const char* p = std::strchr(destination_path, ' '); p && *p;) {
    while (*p == ' ') p++;
    if (!*p) break;
    digis.push_back(first_word(p));
    p = std::strchr(p, ' ');
  }
  bool own = listened_.count(dest) > 0;
  // A refused connect still gets an id; the caller learns of the failure from state().
  if (!own && !reachable.count(dest)) {
    conn failed{ls_disconnected, 0, false, false, false, 0, dest, source, digis, {}, {}, {}, {}};
    return add(std::move(failed));
  }
  conn out{ls_setup, setup_polls, false, false, false, 0, dest, source, digis, {}, {}, {}, {}};
  int id = add(std::move(out));
  if (own) {
    // The far end sees source and destination exchanged. It is connected at once and waits for
    // accept(), while the calling end still counts its set-up polls.
    conn in{ls_connected, 0, true, false, false, id, source, dest, digis, {}, {}, {}, {}};
    int peer = add(std::move(in));
    get(id)->partner = peer;
  }
  return id;
}

int loopback_driver::find(const char* source, const char* destination) {
  for (const auto& [id, c] : conns_)
    if (!c.incoming && !c.released && c.own == source && c.remote == destination) return id;
  return 0;
}

int loopback_driver::state(int id) {
  conn* c = get(id);
  if (!c) return ls_disconnected;
  // The queries themselves drive the set-up: with setup_polls 1 the first one reports connected,
  // with 3 the third.
  if (c->state == ls_setup && --c->polls <= 0) c->state = ls_connected;
  return c->state;
}

bool loopback_driver::address(int id, address_record& out) {
  const conn* c = get(id);
  if (!c) return false;
  out = address_record{};
  std::snprintf(out.destination, sizeof out.destination, "%s", c->remote.c_str());
  std::snprintf(out.source, sizeof out.source, "%s", c->own.c_str());
  out.digi_count = static_cast<int>(c->digis.size() < max_digis ? c->digis.size() : max_digis);
  for (int i = 0; i < out.digi_count; i++)
    std::snprintf(out.digis[i], sizeof out.digis[i], "%s", c->digis[i].c_str());
  return true;
}

int loopback_driver::send_credit(int id) {
  conn* c = get(id);
  if (!c || c->state < ls_connected) return 0;
  // Bytes count until the other end has taken them: with a window of 4096, 100 in the open frame
  // and 300 unread at the partner, 3696 remain.
  std::size_t used = c->frame.size() + c->delivered.size();
  if (const conn* p = get(c->partner)) used += p->rx.size();
  return used >= window ? 0 : static_cast<int>(window - used);
}

void loopback_driver::close_frame(conn& c) {
  if (c.frame.empty()) return;
  // Partner 0 is never a valid id, so get() returns null and the bytes go to the test's side.
  if (conn* p = get(c.partner)) {
    p->rx.insert(p->rx.end(), c.frame.begin(), c.frame.end());
    link_wakeup(this, c.partner);
  } else {
    c.delivered += c.frame;
  }
  c.frames.push_back(std::move(c.frame));
  c.frame.clear();
}

void loopback_driver::send(int id, const uint8_t* data, std::size_t n) {
  conn* c = get(id);
  if (!c || c->state < ls_connected) return;
  for (std::size_t i = 0; i < n; i++) {
    c->frame.push_back(static_cast<char>(data[i]));
    // With frame_max 256, sending 600 bytes closes two frames of 256 and leaves 88 open until
    // push() or disconnect().
    if (c->frame.size() >= frame_max) close_frame(*c);
  }
}

void loopback_driver::push(int id) {
  if (conn* c = get(id)) close_frame(*c);
}

bool loopback_driver::receive(int id, std::vector<uint8_t>& block) {
  conn* c = get(id);
  if (!c || c->rx.empty()) return false;
  block.swap(c->rx);
  // After the swap rx holds whatever the caller had in block; that must not be read as received
  // data.
  c->rx.clear();
  if (c->partner) link_wakeup(this, c->partner);   // room for the sender
  return true;
}

void loopback_driver::disconnect(int id) {
  conn* c = get(id);
  if (!c) return;
  // The partner can still read these bytes afterwards, because receive() does not look at the
  // state.
  close_frame(*c);   // pending data leaves before the link goes
  c->state = ls_disconnected;
  if (conn* p = get(c->partner)) {
    p->state = ls_disconnected;
    link_wakeup(this, c->partner);
  }
}

void loopback_driver::release(int id) {
  conn* c = get(id);
  if (!c) return;
  // Unhooks the partner, so that its later frames go to its own delivered text instead of to this
  // entry.
  if (conn* p = get(c->partner)) p->partner = 0;
  c->partner = 0;
  c->state = ls_disconnected;
  c->released = true;
}

void loopback_driver::monitor(uint32_t port_mask, bool on) {
  mask_ = port_mask;
  monitor_on_ = on;
}

bool loopback_driver::monitor_frame(address_record& out) {
  // Frames of ports outside the mask are taken off the queue and dropped; while monitoring is off
  // the queue is left alone.
  while (monitor_on_ && !monitored_.empty()) {
    address_record f = monitored_.front();
    monitored_.pop_front();
    // The range is tested first because a shift by a negative count or by 32 is undefined.
    if (f.port >= 0 && f.port < 32 && ((mask_ >> f.port) & 1)) {
      out = f;
      return true;
    }
  }
  return false;
}

void loopback_driver::send_ui(const char* source, const char* destination_path,
                              const uint8_t* data, std::size_t n) {
  ui_sent.push_back(ui_frame{source, destination_path,
                             std::string(reinterpret_cast<const char*>(data), n)});
}
