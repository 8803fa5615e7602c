// The AGW backend: server connections (non-blocking connect, session start
// R, G, X, monitor toggles, background retry), the frame stream in both
// directions with its checks, the link table kept in step with the server's
// 'C' and 'd' frames, send credit from the outstanding-frames query 'Y', and
// the Monitor's frames from 'K' (received) and 'T' (transmitted).
#include "link/agw.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>
#include "kernel/clock.h"
#include "kernel/mainloop.h"
#include "kernel/trace.h"
#include "link/link_config.h"
#include "util/endian.h"

// Rules that keep an AGW server healthy (Dire Wolf hangs or loses client
// slots otherwise): 'D' only for a link the server has reported up and not
// yet down; no frame above agw_max_send bytes; only calls that pass
// agw_callcheck, sent from a registered call; 'C' only on a radio port the
// server listed; 'd' for every link before the socket closes (finish); the
// data of a link acknowledged before its 'd' (a disconnect may drop what the
// server still holds).
namespace {

constexpr int start_timeout_ms = 10000;      // session start: 'R' and 'G' answered
constexpr int query_interval_ms = 200;       // 'Y' while frames are in flight
constexpr int query_timeout_ms = 5000;       // unanswered 'Y': ask again, other order
constexpr int claim_timeout_ms = 30000;      // incoming link nobody took: refused
constexpr int retry_first_ms = 1000, retry_max_ms = 30000;
constexpr int stable_ms = 60000;             // ready this long: the next loss retries at once
constexpr std::size_t max_out_buffer = 1 << 20;      // server not reading: dropped
constexpr std::size_t max_received = 1 << 20;        // per link, unread by its task
constexpr std::size_t max_monitored = 200;           // frames waiting for the Monitor
constexpr std::size_t max_monitored_bytes = 256 * 1024;
constexpr std::size_t max_links = 256;          // records of links (the channel table has 70)
constexpr uint32_t max_outstanding = 65535;     // larger 'Y' counts are taken as this
constexpr std::size_t max_source_calls = 64;   // other SSIDs registered for connects
constexpr int state_closing = 7;             // reported while a disconnect runs
constexpr unsigned finish_ms = 15000;        // at exit: waiting for the servers' 'd'

void copy_call(char* out, const char* in) { std::snprintf(out, call_text_size, "%s", in); }

// The header of a frame we send: CallFrom our call, CallTo the other station.
agw_header link_header(char kind, int port, const char* from, const char* to) {
  agw_header h;
  h.kind = kind;
  h.port = port;
  copy_call(h.from, from);
  copy_call(h.to, to);
  return h;
}

// Splits "DEST DIGI1 DIGI2" (blanks or commas, an optional word "VIA") into
// canonical calls; false for a bad call or too many digipeaters.
bool split_path(const char* path, char* dest, char (*digis)[call_text_size], int& count) {
  count = 0;
  dest[0] = 0;
  const char* p = path;
  char word[32];
  while (true) {
    while (*p == ' ' || *p == ',') p++;
    if (!*p) break;
    std::size_t n = 0;
    while (*p && *p != ' ' && *p != ',') {
      if (n + 1 >= sizeof word) return false;
      word[n++] = *p++;
    }
    word[n] = 0;
    if (!dest[0]) {
      if (!agw_callcheck(word, dest)) return false;
    } else if (strcasecmp(word, "VIA") != 0) {
      if (count == agw_max_via || !agw_callcheck(word, digis[count])) return false;
      count++;
    }
  }
  return dest[0] != 0;
}

bool parse_int(const char* text, int low, int high, int& out) {
  char* end;
  long v = std::strtol(text, &end, 10);
  while (*end == ' ' || *end == '\t') end++;
  if (end == text || *end || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- the backend

// Link states:  setup -> connected -> draining -> closing -> dead
//               setup ------------------------> closing (given up) -> dead
//   setup      'C'/'v' sent, waiting for the server's 'C'
//   connected  the server reported the link up: 'D' allowed
//   draining   disconnect asked while frames were unacknowledged: waiting
//              for 'Y' to read 0 before the 'd'
//   closing    'd' sent (or a link we do not want): waiting for its 'd'
//   dead       the server's 'd' came, the server was lost or we gave up
enum class link_state { setup, connected, draining, closing, dead };

namespace {

// The backend: the link layer's operations on the servers' links.
class agw_backend final : public agw_driver {
 public:
  explicit agw_backend(const agw_config& cfg);
  ~agw_backend() override;

  const char* name() const override { return "AGW"; }
  bool present() const override { return !servers_.empty(); }
  const char* version() const override {
    for (auto& s : servers_)
      if (s->st == server::ready) return s->version;
    return "-";
  }

  int servers_ready() const override {
    int n = 0;
    for (auto& s : servers_) n += s->st == server::ready;
    return n;
  }

  void listen(const char* call) override {
    char c[call_text_size];
    if (!agw_callcheck(call, c)) {
      trace(trace_serious, "agw", "not a callsign: %s", call);
      return;
    }
    for (auto& known : calls_)
      if (known == c) return;
    calls_.push_back(c);
    for (auto& s : servers_)
      if (s->st == server::starting || s->st == server::ready) send_register(*s, c);
  }

  int accept(const char* call) override {
    char c[call_text_size];
    if (!agw_callcheck(call, c)) return 0;
    for (auto& l : links_)
      if (l->incoming && !l->claimed && l->st == link_state::connected && !std::strcmp(l->own, c)) {
        l->claimed = true;
        l->deadline = 0;
        return l->handle;
      }
    return 0;
  }

  int connect(const char* source, const char* destination_path) override {
    char own[call_text_size], dest[call_text_size], digis[agw_max_via][call_text_size];
    int count;
    if (!agw_callcheck(source, own) || !split_path(destination_path, dest, digis, count)) {
      trace(trace_serious, "agw", "bad path %s>%s", source, destination_path);
      return 0;
    }
    int global = choose_port(dest), port;
    server* s = port_server(global, port);
    if (!s) {
      trace(trace_report, "agw", "port %d not ready", global);
      return 0;
    }
    if (match(s->index, port, own, dest)) {
      trace(trace_report, "agw", "link %s>%s exists", own, dest);
      return 0;
    }
    // the server connects only from a registered call (and says nothing
    // otherwise); a source call that is not a mycall (another SSID) is
    // registered once, but links to it are not accepted
    bool known = false;
    for (auto* list : {&calls_, &source_calls_})
      for (auto& c : *list) known = known || c == own;
    if (!known) {
      if (source_calls_.size() >= max_source_calls) source_calls_.erase(source_calls_.begin());
      source_calls_.push_back(own);
      for (auto& sp : servers_)
        if (sp->st == server::starting || sp->st == server::ready) send_register(*sp, own);
    }
    auto l = std::make_unique<link>();
    l->handle = take_handle();
    l->server = s->index;
    l->port = port;
    copy_call(l->own, own);
    copy_call(l->other, dest);
    l->digi_count = count;
    std::memcpy(l->digis, digis, sizeof digis);
    l->deadline = monotonic_ms() + cfg_.timeout * 1000LL * (1 + 2 * count);
    agw_header h = link_header(count ? 'v' : 'C', port, own, dest);
    h.pid = 0xF0;
    if (count) {
      std::vector<uint8_t> via = agw_via_list(digis, count);
      queue_frame(*s, h, via.data(), via.size());
    } else {
      queue_frame(*s, h, nullptr, 0);
    }
    int handle = l->handle;
    links_.push_back(std::move(l));
    return handle;
  }

  int find(const char* source, const char* destination) override {
    char own[call_text_size], other[call_text_size];
    if (!agw_callcheck(source, own) || !agw_callcheck(destination, other)) return 0;
    for (auto& l : links_)
      if (l->st != link_state::dead && !std::strcmp(l->own, own) && !std::strcmp(l->other, other))
        return l->handle;
    return 0;
  }

  int state(int conn) override {
    link* l = find_link(conn);
    if (!l) return ls_disconnected;
    switch (l->st) {
      case link_state::setup: return ls_setup;
      case link_state::connected: return ls_connected;
      case link_state::draining:
      case link_state::closing: return state_closing;
      case link_state::dead: break;
    }
    return ls_disconnected;
  }

  bool address(int conn, address_record& out) override {
    link* l = find_link(conn);
    if (!l) return false;
    out = address_record{};
    copy_call(out.destination, l->other);
    copy_call(out.source, l->own);
    out.digi_count = l->digi_count;
    for (int i = 0; i < l->digi_count; i++) copy_call(out.digis[i], l->digis[i]);
    out.port = l->server * agw_ports_per_server + l->port;
    out.pid = 0xF0;
    out.kind = fk_i;
    return true;
  }

  int send_credit(int conn) override {
    link* l = find_link(conn);
    if (!l || l->st != link_state::connected) return 0;
    if (l->in_flight > 0 && !l->query_pending && monotonic_ms() >= l->query_at) query_outstanding(*l);
    int frames = cfg_.maxframes - l->in_flight;
    int credit = frames * cfg_.paclen - static_cast<int>(l->pending.size());
    return credit > 0 ? credit : 0;
  }

  void send(int conn, const uint8_t* data, std::size_t n) override {
    link* l = find_link(conn);
    if (!l || l->st != link_state::connected) return;   // gone: the data has nowhere to go
    l->pending.insert(l->pending.end(), data, data + n);
    std::size_t paclen = static_cast<std::size_t>(cfg_.paclen);
    while (l->pending.size() >= paclen && l->st == link_state::connected) send_data(*l, paclen);
  }

  void push(int conn) override {
    link* l = find_link(conn);
    if (l && l->st == link_state::connected && !l->pending.empty()) send_data(*l, l->pending.size());
  }

  bool receive(int conn, std::vector<uint8_t>& block) override {
    link* l = find_link(conn);
    if (!l || l->received.empty()) return false;
    block = std::move(l->received.front());
    l->received.pop_front();
    l->received_bytes -= block.size();
    return true;
  }

  void disconnect(int conn) override {
    link* l = find_link(conn);
    if (!l) return;
    l->done = true;
    switch (l->st) {
      case link_state::setup:
        // The server cannot abort a connect; its late 'C' is answered with 'd'.
        l->st = link_state::closing;
        break;
      case link_state::connected:
        if (!l->pending.empty()) send_data(*l, l->pending.size());
        if (l->in_flight > 0) {
          l->st = link_state::draining;
          l->deadline = monotonic_ms() + 4LL * cfg_.timeout * 1000;
          if (!l->query_pending) query_outstanding(*l);
        } else {
          send_disconnect(*l);
        }
        break;
      default:
        break;
    }
  }

  void release(int conn) override { disconnect(conn); }

  void monitor(uint32_t port_mask, bool on) override {
    monitor_mask_ = port_mask;
    if (monitor_on_ == on) return;
    monitor_on_ = on;
    if (!on) {
      monitored_.clear();
      monitored_bytes_ = 0;
    }
    for (auto& s : servers_) apply_monitor(*s);
  }

  bool monitor_frame(address_record& out) override {
    if (monitored_.empty()) return false;
    out = std::move(monitored_.front());
    monitored_.pop_front();
    monitored_bytes_ -= out.data.size();
    return true;
  }

  void send_ui(const char* source, const char* destination_path, const uint8_t* data,
                           std::size_t n) override {
    char own[call_text_size], dest[call_text_size], digis[agw_max_via][call_text_size];
    int count;
    if (!agw_callcheck(source, own) || !split_path(destination_path, dest, digis, count)) {
      trace(trace_serious, "agw", "bad UI path %s>%s", source, destination_path);
      return;
    }
    int port;
    server* s = port_server(choose_port(dest), port);
    if (!s) return;
    std::size_t max = static_cast<std::size_t>(cfg_.paclen);
    std::vector<uint8_t> frame;
    if (count) frame = agw_via_list(digis, count);
    frame.insert(frame.end(), data, data + (n < max ? n : max));
    agw_header h = link_header(count ? 'V' : 'M', port, own, dest);
    h.pid = 0xF0;
    queue_frame(*s, h, frame.data(), frame.size());
  }

  void housekeeping() override {
    long long now = monotonic_ms();
    for (auto& sp : servers_) {
      server& s = *sp;
      if (s.st == server::idle && now >= s.retry_at && !finished_) start_connect(s);
      else if ((s.st == server::connecting || s.st == server::starting) && now >= s.deadline)
        drop(s, "no answer");
    }
    for (std::size_t i = 0; i < links_.size(); i++) {
      link& l = *links_[i];
      if (l.st == link_state::dead) continue;
      if (l.query_pending && now - l.query_sent >= query_timeout_ms) {
        l.query_pending = false;   // this server does not answer this order: try the other
        l.swap = !l.swap;
      }
      if ((l.st == link_state::connected || l.st == link_state::draining) && l.in_flight > 0 &&
          !l.query_pending && now >= l.query_at)
        query_outstanding(l);
      if (now < l.deadline || !l.deadline) continue;
      switch (l.st) {
        case link_state::setup: {
          // given up; a record in closing keeps the pair busy and ends a late link
          trace(trace_report, "agw", "connect %s>%s timed out", l.own, l.other);
          auto ghost = std::make_unique<link>();
          *ghost = l;
          ghost->handle = take_handle();
          ghost->done = true;
          ghost->st = link_state::closing;
          ghost->deadline = now + cfg_.timeout * 1000LL;
          end_link(l);
          links_.push_back(std::move(ghost));
          break;
        }
        case link_state::connected:   // an incoming link nobody accepted
          l.claimed = true;
          l.done = true;
          send_disconnect(l);
          break;
        case link_state::draining:
          send_disconnect(l);
          break;
        case link_state::closing:
          end_link(l);
          break;
        case link_state::dead:
          break;
      }
    }
    collect();
  }

  void finish(unsigned max_ms) override {
    finished_ = true;
    for (auto& l : links_) disconnect(l->handle);
    long long end = monotonic_ms() + max_ms;
    while (monotonic_ms() < end) {
      bool busy = false;
      for (auto& l : links_) busy = busy || l->st != link_state::dead;
      std::vector<pollfd> fds;
      for (auto& s : servers_)
        if (s->fd >= 0 && s->st != server::connecting)
          fds.push_back(pollfd{s->fd, static_cast<short>(POLLIN | (s->out.empty() ? 0 : POLLOUT)), 0});
      if (!busy || fds.empty()) break;
      if (poll(fds.data(), fds.size(), 100) > 0)
        for (auto& p : fds)
          for (auto& s : servers_)
            if (s->fd == p.fd && p.revents) on_poll(p.fd, p.revents, s.get());
      housekeeping();
    }
    for (auto& s : servers_) {
      if (s->fd < 0 || s->st == server::connecting) continue;
      for (auto* list : {&calls_, &source_calls_})
        for (auto& c : *list) queue_frame(*s, link_header('x', 0, c.c_str(), ""), nullptr, 0);
      if (s->fd >= 0) {
        poll_remove(s->fd);
        close(s->fd);
        s->fd = -1;
        s->st = server::idle;
      }
    }
  }

 private:
  struct server {
    enum state_t { idle, connecting, starting, ready };
    agw_backend* owner;
    int index;
    agw_server_config cfg;
    sockaddr_storage addr{};
    socklen_t addrlen = 0;
    int fd = -1;
    state_t st = idle;
    std::vector<uint8_t> in, out;
    long long retry_at = 0, deadline = 0, ready_since = 0;
    int backoff_ms = retry_first_ms;
    bool was_ready = false, complained = false;
    bool got_version = false, got_ports = false;
    bool port_ok[agw_ports_per_server] = {};
    bool mon = false, raw = false;   // the server's monitor toggles
    char version[24] = {};
  };

  struct link {
    int handle;
    int server;
    int port;                         // the server's radio port
    char own[call_text_size];
    char other[call_text_size];
    int digi_count = 0;
    char digis[agw_max_via][call_text_size] = {};
    link_state st = link_state::setup;
    bool incoming = false;
    bool claimed = true;              // incoming: handed out by accept
    bool done = false;                // the owner disconnected or released it
    long long deadline = 0;
    std::vector<uint8_t> pending;     // bytes not yet framed
    std::deque<std::vector<uint8_t>> received;
    std::size_t received_bytes = 0;
    int in_flight = 0;                // frames the server holds unacknowledged
    int in_flight_at_query = 0;       // in_flight when the last 'Y' was sent
    uint32_t stale = 0;               // frames of an earlier link the server still counts
    bool stale_logged = false;
    uint32_t sent = 0, sent_at_query = 0;
    bool query_pending = false;
    bool swap = false;                // ask 'Y' with the calls in the other order
    long long query_at = 0, query_sent = 0;
  };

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

}  // namespace

// ---------------------------------------------------------------- configuration

const char* agw_default_section =
    "[agw]\n"
    "; AGW servers (Dire Wolf, QtSoundModem, LinBPQ, AGWPE): server = HOST:PORT,\n"
    "; up to 4 lines. The radio ports of the first server are 0 to 7, those of\n"
    "; the second 8 to 15, and so on.\n"
    "server = 127.0.0.1:8000\n"
    "; radio port of outgoing connections and UI frames\n"
    "port = 0\n"
    "; other ports per destination: route = CALL PORT (CALL without SSID\n"
    "; stands for every SSID)\n"
    ";route = DB0ABC 1\n"
    "; frames handed to the server per link and not yet acknowledged\n"
    "maxframes = 7\n"
    "; bytes per frame: the server's PACLEN (Dire Wolf: 256)\n"
    "paclen = 256\n"
    "; seconds a connect may take without digipeaters (each digipeater adds\n"
    "; twice as much)\n"
    "timeout = 90\n";

bool agw_config_line(const char* line, agw_config& cfg) {
  char key[16];
  const char* p = line;
  while (*p == ' ' || *p == '\t') p++;
  if (!*p || *p == ';') return true;
  std::size_t n = 0;
  while (*p && *p != '=' && *p != ' ' && *p != '\t' && n + 1 < sizeof key) key[n++] = *p++;
  key[n] = 0;
  while (*p == ' ' || *p == '\t') p++;
  if (*p == '=') p++;   // "key = value" or "key value"
  while (*p == ' ' || *p == '\t') p++;
  char value[128];
  std::snprintf(value, sizeof value, "%s", p);
  for (char* c = value; *c; c++)
    if (*c == ';' || *c == '\r' || *c == '\n') *c = 0;
  for (std::size_t k = std::strlen(value); k && (value[k - 1] == ' ' || value[k - 1] == '\t');)
    value[--k] = 0;
  bool ok = false;
  int v;
  if (!strcasecmp(key, "server")) {
    agw_server_config s;
    std::string text = value;
    std::size_t colon = text.rfind(':');
    if (!text.empty() && text[0] == '[') {   // [IPv6]:port
      std::size_t close = text.find(']');
      if (close != std::string::npos) {
        s.host = text.substr(1, close - 1);
        ok = close + 1 == text.size() ||
             (text[close + 1] == ':' && parse_int(text.c_str() + close + 2, 1, 65535, s.port));
      }
    } else if (colon != std::string::npos && text.find(':') == colon) {
      s.host = text.substr(0, colon);
      ok = !s.host.empty() && parse_int(text.c_str() + colon + 1, 1, 65535, s.port);
    } else {
      s.host = text;
      ok = !text.empty();
    }
    ok = ok && static_cast<int>(cfg.servers.size()) < agw_max_servers;
    if (ok) cfg.servers.push_back(s);
  } else if (!strcasecmp(key, "port")) {
    ok = parse_int(value, 0, agw_max_servers * agw_ports_per_server - 1, cfg.port);
  } else if (!strcasecmp(key, "route")) {
    char call[32];
    int port;
    agw_route r;
    ok = std::sscanf(value, "%31s %d", call, &port) == 2 && agw_callcheck(call, r.call) &&
         port >= 0 && port < agw_max_servers * agw_ports_per_server &&
         static_cast<int>(cfg.routes.size()) < agw_max_routes;
    if (ok) {
      r.port = port;
      cfg.routes.push_back(r);
    }
  } else if (!strcasecmp(key, "maxframes")) {
    ok = parse_int(value, agw_min_maxframes, agw_max_maxframes, v);
    if (ok) cfg.maxframes = v;
  } else if (!strcasecmp(key, "paclen")) {
    ok = parse_int(value, agw_min_paclen, agw_max_paclen, v);
    if (ok) cfg.paclen = v;
  } else if (!strcasecmp(key, "timeout")) {
    ok = parse_int(value, 10, 3600, v);
    if (ok) cfg.timeout = v;
  }
  if (!ok) trace(trace_serious, "agw", "link.vrn: %s", line);
  return ok;
}

// ---------------------------------------------------------------- servers and links

agw_backend::agw_backend(const agw_config& cfg) : cfg_(cfg) {
  for (std::size_t i = 0; i < cfg_.servers.size(); i++) {
    auto s = std::make_unique<server>();
    s->owner = this;
    s->index = static_cast<int>(i);
    s->cfg = cfg_.servers[i];
    servers_.push_back(std::move(s));
  }
  for (auto& s : servers_) start_connect(*s);
}

agw_backend::~agw_backend() {
  for (auto& s : servers_)
    if (s->fd >= 0) {
      poll_remove(s->fd);
      close(s->fd);
    }
}

void agw_backend::start_connect(server& s) {
  if (!s.addrlen) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    std::string port = std::to_string(s.cfg.port);
    if (getaddrinfo(s.cfg.host.c_str(), port.c_str(), &hints, &res) != 0 || !res) {
      drop(s, "unknown host");
      return;
    }
    std::memcpy(&s.addr, res->ai_addr, res->ai_addrlen);
    s.addrlen = res->ai_addrlen;
    freeaddrinfo(res);
  }
  s.fd = socket(s.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.fd < 0) {
    drop(s, std::strerror(errno));
    return;
  }
  int one = 1;
  setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&s.addr), s.addrlen) == 0) {
    poll_add(s.fd, POLLIN, on_poll, &s);
    connected(s);
  } else if (errno == EINPROGRESS) {
    s.st = server::connecting;
    s.deadline = monotonic_ms() + start_timeout_ms;
    poll_add(s.fd, POLLOUT, on_poll, &s);
  } else {
    drop(s, std::strerror(errno));
  }
}

// The session start: version, port list, the callsigns, the monitor switches.
void agw_backend::connected(server& s) {
  s.st = server::starting;
  s.deadline = monotonic_ms() + start_timeout_ms;
  s.got_version = s.got_ports = false;
  s.mon = s.raw = false;
  agw_header h;
  h.kind = 'R';
  queue_frame(s, h, nullptr, 0);
  h.kind = 'G';
  queue_frame(s, h, nullptr, 0);
  for (auto* list : {&calls_, &source_calls_})
    for (auto& c : *list) send_register(s, c.c_str());
  apply_monitor(s);
}

void agw_backend::drop(server& s, const char* reason) {
  if (s.fd >= 0) {
    poll_remove(s.fd);
    close(s.fd);
    s.fd = -1;
  }
  for (auto& l : links_)
    if (l->server == s.index && l->st != link_state::dead) end_link(*l);
  if (s.was_ready) {
    trace(trace_report, "agw", "%s:%d lost (%s)", s.cfg.host.c_str(), s.cfg.port, reason);
    // a server that fails again soon after its start is retried less often
    if (monotonic_ms() - s.ready_since >= stable_ms) s.backoff_ms = retry_first_ms;
  } else if (!s.complained) {
    trace(trace_report, "agw", "%s:%d %s, retrying", s.cfg.host.c_str(), s.cfg.port, reason);
  }
  s.complained = true;
  s.was_ready = false;
  s.st = server::idle;
  s.in.clear();
  s.out.clear();
  s.retry_at = monotonic_ms() + s.backoff_ms;
  s.backoff_ms = s.backoff_ms * 2 > retry_max_ms ? retry_max_ms : s.backoff_ms * 2;
}

void agw_backend::on_poll(int, short revents, void* context) {
  server& s = *static_cast<server*>(context);
  agw_backend& d = *s.owner;
  if (s.st == server::connecting) {
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err) {
      d.drop(s, std::strerror(err));
      return;
    }
    poll_events(s.fd, POLLIN);
    d.connected(s);
    return;
  }
  if (revents & (POLLIN | POLLHUP | POLLERR)) d.readable(s);
  if (s.fd >= 0 && (revents & POLLOUT)) d.flush_out(s);
}

void agw_backend::queue_frame(server& s, const agw_header& h, const uint8_t* data, std::size_t n) {
  if (s.fd < 0 || s.st == server::connecting || n > agw_max_send) return;
  agw_header hh = h;
  hh.length = static_cast<uint32_t>(n);
  std::size_t at = s.out.size();
  s.out.resize(at + agw_header_size + n);
  agw_put_header(hh, &s.out[at]);
  if (n) std::memcpy(&s.out[at + agw_header_size], data, n);
  if (s.out.size() > max_out_buffer) {
    drop(s, "server does not read");
    return;
  }
  flush_out(s);
}

void agw_backend::flush_out(server& s) {
  std::size_t done = 0;
  while (done < s.out.size()) {
    ssize_t w = ::send(s.fd, s.out.data() + done, s.out.size() - done, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EAGAIN || errno == EINTR) break;
      drop(s, std::strerror(errno));
      return;
    }
    done += static_cast<std::size_t>(w);
  }
  s.out.erase(s.out.begin(), s.out.begin() + static_cast<long>(done));
  poll_events(s.fd, s.out.empty() ? POLLIN : POLLIN | POLLOUT);
}

void agw_backend::readable(server& s) {
  uint8_t chunk[16384];
  for (int round = 0; round < 4 && s.fd >= 0; round++) {
    ssize_t r = ::recv(s.fd, chunk, sizeof chunk, 0);
    if (r == 0) {
      drop(s, "closed by the server");
      return;
    }
    if (r < 0) {
      if (errno != EAGAIN && errno != EINTR) drop(s, std::strerror(errno));
      return;
    }
    s.in.insert(s.in.end(), chunk, chunk + r);
    std::size_t at = 0;
    while (s.in.size() - at >= agw_header_size) {
      agw_header h;
      agw_get_header(&s.in[at], h);
      // the stream is only trusted as far as its frames make sense
      static const char kinds[] = "RGgXxyYCDdISUTKH";
      bool known = h.kind && std::strchr(kinds, h.kind);
      std::size_t limit = (h.kind == 'D' || h.kind == 'K') ? agw_max_data : agw_max_text;
      if (!known || h.length > limit) {
        trace(trace_serious, "agw", "%s:%d malformed frame kind %d length %u",
              s.cfg.host.c_str(), s.cfg.port, h.kind, h.length);
        drop(s, "malformed frame");
        return;
      }
      if (s.in.size() - at - agw_header_size < h.length) break;
      if (!handle_frame(s, h, &s.in[at + agw_header_size])) {
        trace(trace_serious, "agw", "%s:%d malformed frame '%c' length %u", s.cfg.host.c_str(),
              s.cfg.port, h.kind, h.length);
        drop(s, "malformed frame");
        return;
      }
      if (s.fd < 0) return;
      at += agw_header_size + h.length;
    }
    s.in.erase(s.in.begin(), s.in.begin() + static_cast<long>(at));
  }
}

// One frame from the server; false: malformed.
bool agw_backend::handle_frame(server& s, const agw_header& h, const uint8_t* data) {
  switch (h.kind) {
    case 'R':
      if (h.length != 8) return false;
      std::snprintf(s.version, sizeof s.version, "%u.%u", get_le16(data), get_le16(data + 4));
      s.got_version = true;
      break;
    case 'G': {
      std::string text(reinterpret_cast<const char*>(data), h.length);
      text = text.c_str();   // up to the NUL
      std::size_t semi = text.find(';');
      int count = 0;
      if (semi == std::string::npos || !parse_int(text.substr(0, semi).c_str(), 0, 255, count))
        return false;
      // "N;Port1 text;Port2 text;..." (Dire Wolf lists more entries than N)
      for (int i = 0; i < agw_ports_per_server; i++) {
        s.port_ok[i] = false;
        if (semi == std::string::npos) continue;
        std::size_t next = text.find(';', semi + 1);
        std::string entry = text.substr(semi + 1, next == std::string::npos ? std::string::npos
                                                                           : next - semi - 1);
        s.port_ok[i] = i < count && entry.find("INVALID") == std::string::npos;
        semi = next;
      }
      s.got_ports = true;
      break;
    }
    case 'X':
    case 'x':
      if (h.length > 1 || (h.kind == 'X' && h.length == 0)) return false;
      if (h.length == 1 && data[0] == 0)
        trace(trace_serious, "agw", "%s refused by %s:%d", h.from, s.cfg.host.c_str(), s.cfg.port);
      break;
    case 'y':
    case 'Y':
      if (h.length != 4) return false;
      if (h.kind == 'Y') link_frame(s, h, data);
      break;
    case 'C':
    case 'd':
    case 'D':
      link_frame(s, h, data);
      break;
    case 'K':
    case 'T': {
      if (!monitor_on_ || h.port >= agw_ports_per_server) break;
      address_record f;
      bool ok = h.kind == 'K' ? agw_raw_decode(data, h.length, modulo_, f)
                              : agw_text_decode(data, h.length, modulo_, f);
      if (!ok) break;   // a frame the radio mangled: not the server's fault
      f.transmitted = h.kind == 'T';
      f.port = s.index * agw_ports_per_server + h.port;
      if (f.port >= 32 || !(monitor_mask_ >> f.port & 1)) break;
      monitored_bytes_ += f.data.size();
      monitored_.push_back(std::move(f));
      while (monitored_.size() > max_monitored || monitored_bytes_ > max_monitored_bytes) {
        monitored_bytes_ -= monitored_.front().data.size();
        monitored_.pop_front();
      }
      break;
    }
    default:   // 'g', 'H', and the text monitor of received frames (the raw one is used)
      break;
  }
  if (s.st == server::starting && s.got_version && s.got_ports) {
    s.st = server::ready;
    s.was_ready = true;
    s.complained = false;
    s.ready_since = monotonic_ms();
    trace(trace_report, "agw", "%s:%d version %s", s.cfg.host.c_str(), s.cfg.port, s.version);
  }
  return true;
}

// 'C', 'd', 'D', 'Y': frames of one link. From the server, CallFrom is the
// other station and CallTo the own call ('Y' echoes what was asked).
void agw_backend::link_frame(server& s, const agw_header& h, const uint8_t* data) {
  if (h.port >= agw_ports_per_server) return;
  char a[call_text_size], b[call_text_size];
  if (!agw_callcheck(h.from, a) || !agw_callcheck(h.to, b)) {
    trace(trace_serious, "agw", "'%c' %s>%s ignored", h.kind, h.from, h.to);
    return;
  }
  if (h.kind == 'Y') {
    link* l = match(s.index, h.port, a, b);
    if (!l) l = match(s.index, h.port, b, a);
    if (!l || !l->query_pending) return;
    int before = l->in_flight;
    uint32_t held = std::min<uint32_t>(get_le32(data), max_outstanding);
    l->in_flight = outstanding_own(*l, held) + static_cast<int>(l->sent - l->sent_at_query);
    l->query_pending = false;
    if (l->st == link_state::draining && l->in_flight == 0 && l->pending.empty())
      send_disconnect(*l);
    else if (l->in_flight < before)
      link_wakeup(this, l->handle);
    return;
  }
  link* l = match(s.index, h.port, b, a);
  long long now = monotonic_ms();
  if (h.kind == 'C') {
    std::string text(reinterpret_cast<const char*>(data), h.length);
    // "CONNECTED With" answers our connect; anything else is taken as a caller
    bool they_called = text.find("CONNECTED With") == std::string::npos;
    if (l) {
      if (l->st == link_state::setup) {
        l->st = link_state::connected;
        l->deadline = 0;
        query_outstanding(*l);   // before any data: what the server counts already
        link_wakeup(this, l->handle);
      } else if (l->st == link_state::closing) {
        send_disconnect(*l);   // a late 'C' for a link given up: now it can be ended
      }
      return;
    }
    if (links_.size() >= max_links) {   // a flood of links: ended without a record
      queue_frame(s, link_header('d', h.port, b, a), nullptr, 0);
      return;
    }
    auto n = std::make_unique<link>();
    n->handle = take_handle();
    n->server = s.index;
    n->port = h.port;
    copy_call(n->own, b);
    copy_call(n->other, a);
    bool ours = false;
    for (auto& c : calls_) ours = ours || c == b;
    link& r = *n;
    links_.push_back(std::move(n));
    if (ours && they_called) {
      r.st = link_state::connected;
      r.incoming = true;
      r.claimed = false;
      r.deadline = now + claim_timeout_ms;
      query_outstanding(r);
    } else {
      r.done = true;
      send_disconnect(r);   // a link nobody here asked for
    }
    return;
  }
  if (!l) return;
  if (h.kind == 'd') {
    end_link(*l);
    return;
  }
  // 'D'
  if (l->st != link_state::connected || !h.length) return;
  if (l->received_bytes + h.length > max_received) {
    trace(trace_serious, "agw", "%s>%s input overflow", l->other, l->own);
    send_disconnect(*l);
    link_wakeup(this, l->handle);
    return;
  }
  l->received.emplace_back(data, data + h.length);
  l->received_bytes += h.length;
  link_wakeup(this, l->handle);
}

void agw_backend::apply_monitor(server& s) {
  if (s.fd < 0 || s.st == server::connecting) return;
  agw_header h;
  if (s.raw != monitor_on_) {
    h.kind = 'k';
    queue_frame(s, h, nullptr, 0);
    s.raw = monitor_on_;
  }
  if (s.fd >= 0 && s.mon != monitor_on_) {
    h.kind = 'm';
    queue_frame(s, h, nullptr, 0);
    s.mon = monitor_on_;
  }
}

// Handles count up and are not used again soon: a stale one finds nothing.
int agw_backend::take_handle() {
  int h = next_handle_;
  next_handle_ = next_handle_ == 0x7FFFFFFF ? 1 : next_handle_ + 1;
  return h;
}

agw_backend::link* agw_backend::find_link(int conn) {
  for (auto& l : links_)
    if (l->handle == conn) return l.get();
  return nullptr;
}

agw_backend::link* agw_backend::match(int srv, int port, const char* own, const char* other) {
  for (auto& l : links_)
    if (l->server == srv && l->port == port && l->st != link_state::dead &&
        !std::strcmp(l->own, own) && !std::strcmp(l->other, other))
      return l.get();
  return nullptr;
}

int agw_backend::choose_port(const char* destination) const {
  char base[call_text_size];
  copy_call(base, destination);
  if (char* dash = std::strchr(base, '-')) *dash = 0;
  for (auto& r : cfg_.routes)
    if (!std::strcmp(r.call, destination)) return r.port;
  for (auto& r : cfg_.routes)
    if (!std::strcmp(r.call, base)) return r.port;
  return cfg_.port;
}

agw_backend::server* agw_backend::port_server(int port, int& agw_port) {
  std::size_t index = static_cast<std::size_t>(port / agw_ports_per_server);
  agw_port = port % agw_ports_per_server;
  if (index >= servers_.size()) return nullptr;
  server* s = servers_[index].get();
  return s->st == server::ready && s->port_ok[agw_port] ? s : nullptr;
}

void agw_backend::send_data(link& l, std::size_t n) {
  agw_header h = link_header('D', l.port, l.own, l.other);
  h.pid = 0xF0;
  std::vector<uint8_t> frame(l.pending.begin(), l.pending.begin() + static_cast<long>(n));
  l.pending.erase(l.pending.begin(), l.pending.begin() + static_cast<long>(n));
  l.in_flight++;
  l.sent++;
  // last: a failed write drops the server and with it this link
  queue_frame(*servers_[static_cast<std::size_t>(l.server)], h, frame.data(), frame.size());
}

void agw_backend::send_disconnect(link& l) {
  agw_header h = link_header('d', l.port, l.own, l.other);
  l.st = link_state::closing;
  l.pending.clear();
  l.deadline = monotonic_ms() + cfg_.timeout * 1000LL;
  queue_frame(*servers_[static_cast<std::size_t>(l.server)], h, nullptr, 0);
}

void agw_backend::query_outstanding(link& l) {
  agw_header h = l.swap ? link_header('Y', l.port, l.other, l.own)
                        : link_header('Y', l.port, l.own, l.other);
  l.query_pending = true;
  l.sent_at_query = l.sent;
  l.in_flight_at_query = l.in_flight;
  l.query_sent = monotonic_ms();
  l.query_at = l.query_sent + query_interval_ms;
  queue_frame(*servers_[static_cast<std::size_t>(l.server)], h, nullptr, 0);
}

// The frames of this link among the server's count `held`. Dire Wolf keeps
// counting the unacknowledged frames of a link that died for the next link
// of the same pair of calls; they never fall. The link's own frames are at
// most those in flight when the query went out, so what the count holds
// beyond them is another link's: it becomes the link's stale base, and a
// count below the base lowers it. The first answer (asked at set-up, before
// any data) finds the base; the first stale count of a link is logged.
int agw_backend::outstanding_own(link& l, uint32_t held) {
  uint32_t asked = static_cast<uint32_t>(l.in_flight_at_query);
  if (held < l.stale) l.stale = held;
  else if (held - l.stale > asked) l.stale = held - asked;
  if (l.stale && !l.stale_logged) {
    l.stale_logged = true;
    trace(trace_log, "agw", "%s>%s: the server still counts %u frames of an earlier link", l.own,
          l.other, l.stale);
  }
  return static_cast<int>(held - l.stale);
}

void agw_backend::end_link(link& l) {
  l.st = link_state::dead;
  l.pending.clear();
  l.in_flight = 0;
  l.query_pending = false;
  link_wakeup(this, l.handle);
}

// Frees the records nobody will ask about any more.
void agw_backend::collect() {
  for (std::size_t i = 0; i < links_.size();) {
    link& l = *links_[i];
    if (l.st == link_state::dead && (l.done || !l.claimed)) links_.erase(links_.begin() + static_cast<long>(i));
    else i++;
  }
}

void agw_backend::send_register(server& s, const char* call) {
  queue_frame(s, link_header('X', 0, call, ""), nullptr, 0);
}

std::unique_ptr<agw_driver> agw_create(const agw_config& cfg) {
  return std::make_unique<agw_backend>(cfg);
}

agw_driver* agw_start() {
  static std::unique_ptr<agw_driver> driver;
  if (driver) {   // started again (tests): the old backend goes first
    driver_unregister(driver.get());
    driver.reset();
  }
  agw_config cfg;
  for (auto& line : link_config_section("agw")) agw_config_line(line.c_str(), cfg);
  if (cfg.servers.empty()) return nullptr;
  driver = agw_create(cfg);
  driver_register(driver.get());
  for (const auto& s : cfg.servers)
    startup_note("AGW server: %s:%d (connected in the background, retried while away)", s.host.c_str(),
                 s.port);
  // at the end of the program the links are closed in the servers (a link
  // left open stays in Dire Wolf until it restarts)
  static bool exit_registered = false;
  if (!exit_registered) {
    exit_registered = true;
    std::atexit([] {
      if (driver) driver->finish(finish_ms);
    });
  }
  return driver.get();
}
