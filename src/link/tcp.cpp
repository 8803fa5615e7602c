// The TCP backend: [tcp] lines, listening sockets, accepted and outgoing
// connections (name resolution in the background), raw or telnet channels,
// buffered non-blocking sending with a send credit, receiving with
// back-pressure, graceful disconnection and the time-outs of connects.
#include "link/tcp.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include "kernel/clock.h"
#include "kernel/mainloop.h"
#include "kernel/trace.h"
#include "link/link_config.h"
#include "link/link_int.h"
#include "link/telnet.h"

namespace {

constexpr std::size_t rx_limit = 65536;        // received, unread: stop reading
constexpr std::size_t tx_capacity = 65536;     // send credit of one connection
constexpr std::size_t write_threshold = 16384; // buffered output written at once
constexpr std::size_t read_chunk = 16384;
constexpr std::size_t pending_incoming_max = 16;   // accepted, not yet taken by logind
constexpr long long connect_timeout_ms = 60000;
constexpr long long close_linger_ms = 30000;   // unsent output of a disconnected link
constexpr int listen_backlog = 128;   // a flood of callers waits in the kernel
constexpr long login_minutes_max = 60, pending_logins_max = 70;

// states of a connection (the link layer's numbering)
constexpr int st_closed = ls_disconnected, st_resolving = 2, st_connecting = 3,
              st_open = ls_connected;

// "host:port" ("[host]:port" for IPv6); the host alone into host_out.
std::string address_text(const sockaddr* sa, socklen_t len, std::string& host_out) {
  char host[NI_MAXHOST], serv[NI_MAXSERV];
  if (getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV))
    return host_out = "?";
  host_out = host;
  if (sa->sa_family == AF_INET6) return std::string("[") + host + "]:" + serv;
  return std::string(host) + ":" + serv;
}

// Without this, small pieces of output could be held back until earlier ones are acknowledged.
void set_nodelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The length limit leaves room for the closing zero in the fixed call fields of a connection.
bool plain_call(const std::string& s) {
  if (s.empty() || s.size() >= call_text_size) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
           c == '-';
  });
}

std::string base_call(const std::string& call) { return call.substr(0, call.find('-')); }

// Digits only, so signs are refused, and at most six of them, so strtol cannot overflow. out is
// written even when the value is outside the range; callers must go by the result.
bool number(const std::string& s, long low, long high, long& out) {
  if (s.empty() || s.size() > 6 ||
      !std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return false;
  out = std::strtol(s.c_str(), nullptr, 10);
  return out >= low && out <= high;
}

// A missing word means telnet. Nothing may follow the mode, so "raw x" is refused.
bool mode_word(const std::vector<std::string>& w, std::size_t i, bool& telnet) {
  if (w.size() <= i) {
    telnet = true;
    return true;
  }
  std::string m = w[i];
  for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (m != "telnet" && m != "raw") return false;
  telnet = m == "telnet";
  return w.size() == i + 1;
}

// The backend: listening sockets and the connections over them.
class tcp_backend final : public tcp_driver {
 public:
  explicit tcp_backend(const tcp_config& cfg);
  ~tcp_backend() override;

  const char* name() const override { return "TCP"; }
  const char* version() const override { return "1.0"; }
  bool present() const override { return !listeners_.empty() || !cfg_.partners.empty(); }
  void listen(const char*) override {}
  void monitor(uint32_t, bool) override {}
  bool monitor_frame(address_record&) override { return false; }
  void send_ui(const char*, const char*, const uint8_t*, std::size_t) override {}
  bool needs_login() const override { return true; }
  bool lf_ends_lines() const override { return true; }
  std::size_t connection_count() const override { return conns_.size(); }
  int bound_port(std::size_t index) const override {
    return index < listeners_.size() ? listeners_[index].port : -1;
  }

  void housekeeping() override {
    long long now = monotonic_ms();
    for (auto& l : listeners_) poll_events(l.fd, POLLIN);   // after a pause for lack of descriptors
    for (auto& [id, c] : conns_) {
      if (c->resolving && gai_error(&c->request) != EAI_INPROGRESS) resolved(*c);
      bool late = now > c->deadline;
      if ((c->st == st_resolving || c->st == st_connecting) && late) {
        trace(trace_report, "tcp", "connect to %.40s timed out", c->host.c_str());
        if (c->resolving) gai_cancel(&c->request);
        close_conn(*c);
        link_wakeup(this, c->id);
      } else if (c->closing && late) {
        close_conn(*c);
        link_wakeup(this, c->id);
      }
    }
    collect();
  }

  int accept(const char* call) override {
    if (call[0]) return 0;   // TCP connections carry no callsign
    for (auto& [id, c] : conns_)
      if (c->incoming && !c->handed && !c->released && c->st == st_open) {
        c->handed = true;
        return id;
      }
    return 0;
  }

  const std::vector<login_step>* login_script(int id) const override {
    const conn* c = find_conn(id);
    if (!c) return nullptr;
    for (const auto& p : cfg_.partners)
      if (p.call == c->destination) return &p.login;
    for (const auto& p : cfg_.partners)
      if (p.call == base_call(c->destination)) return &p.login;
    return nullptr;
  }

  int connect(const char* source, const char* destination_path) override {
    std::string dest(destination_path);
    dest = dest.substr(0, dest.find(' '));
    const tcp_partner_config* p = nullptr;
    for (const auto& x : cfg_.partners)
      if (x.call == dest) p = &x;
    for (const auto& x : cfg_.partners)
      if (!p && x.call.find('-') == std::string::npos && x.call == base_call(dest)) p = &x;
    if (!p) return 0;
    auto c = std::make_unique<conn>();
    conn& r = *c;
    r.id = next_id_++;
    r.telnet = p->telnet;
    std::snprintf(r.source, sizeof r.source, "%s", source);
    std::snprintf(r.destination, sizeof r.destination, "%s", dest.c_str());
    r.host = p->host;
    r.service = std::to_string(p->port);
    r.deadline = monotonic_ms() + connect_timeout_ms;
    r.st = st_resolving;
    r.hints.ai_family = AF_UNSPEC;
    r.hints.ai_socktype = SOCK_STREAM;
    r.hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    conns_[r.id] = std::move(c);
    addrinfo* result = nullptr;
    int e = getaddrinfo(r.host.c_str(), r.service.c_str(), &r.hints, &result);
    if (e == 0) {
      r.addresses = r.next = result;
      start_socket(r);
      return r.id;
    }
    // a host name: resolved in the background, so that the mailbox does not stop
    r.hints.ai_flags = AI_NUMERICSERV;
    r.request.ar_name = r.host.c_str();
    r.request.ar_service = r.service.c_str();
    r.request.ar_request = &r.hints;
    gaicb* list[1] = {&r.request};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) == 0) {
      r.resolving = true;
    } else {
      trace(trace_report, "tcp", "%.40s: no name resolution", r.host.c_str());
      r.st = st_closed;
    }
    return r.id;
  }

  int find(const char* source, const char* destination) override {
    for (auto& [id, c] : conns_)
      if (!c->incoming && !c->released && !std::strcmp(c->source, source) &&
          !std::strcmp(c->destination, destination))
        return id;
    return 0;
  }

  int state(int id) override {
    conn* c = find_conn(id);
    if (!c) return st_closed;
    if (c->resolving && gai_error(&c->request) != EAI_INPROGRESS) resolved(*c);
    return c->st;
  }

  bool address(int id, address_record& out) override {
    conn* c = find_conn(id);
    if (!c) return false;
    out = address_record{};
    std::memcpy(out.destination, c->destination, sizeof out.destination);
    std::memcpy(out.source, c->source, sizeof out.source);
    return true;
  }

  bool peer(int id, char* out, std::size_t size) const override {
    conn* c = find_conn(id);
    if (!size) return false;
    std::snprintf(out, size, "%s", c ? c->peer.c_str() : "");
    return c != nullptr;
  }

  int send_credit(int id) override {
    conn* c = find_conn(id);
    if (!c || c->st != st_open || c->closing || c->unsent() >= tx_capacity) return 0;
    return static_cast<int>(tx_capacity - c->unsent());
  }

  void send(int id, const uint8_t* data, std::size_t n) override {
    conn* c = find_conn(id);
    if (!c || c->st != st_open || c->closing) return;
    if (c->telnet) telnet_codec::encode(data, n, c->tx);
    else c->tx.insert(c->tx.end(), data, data + n);
    if (c->unsent() >= write_threshold) write_out(*c);
  }

  bool crlf_line_ends(int id) const override {
    conn* c = find_conn(id);
    return c && c->telnet;
  }

  void hide_input(int id, bool hidden) override {
    conn* c = find_conn(id);
    if (!c || !c->telnet || c->st != st_open || c->closing) return;
    c->codec.offer_echo(hidden, c->tx);
    write_out(*c);
  }

  void logged_in(int id) override {
    if (conn* c = find_conn(id)) c->proved = true;
  }

  void push(int id) override {
    conn* c = find_conn(id);
    if (c && c->st == st_open) write_out(*c);
  }

  bool receive(int id, std::vector<uint8_t>& block) override {
    conn* c = find_conn(id);
    if (!c || c->rx.empty()) return false;
    block.swap(c->rx);
    c->rx.clear();
    update_events(*c);   // reading goes on after a pause for a full buffer
    return true;
  }

  void disconnect(int id) override {
    conn* c = find_conn(id);
    if (!c) return;
    if (c->st == st_open && c->unsent()) {
      c->closing = true;
      c->deadline = monotonic_ms() + close_linger_ms;
      write_out(*c);
      return;
    }
    if (c->resolving) gai_cancel(&c->request);
    close_conn(*c);
  }

  void release(int id) override {
    conn* c = find_conn(id);
    if (!c) return;
    if (c->st != st_closed && !c->closing) disconnect(id);
    c->released = true;
    collect();
  }

 private:
  struct conn {
    int id = 0;
    int fd = -1;
    short events = 0;            // what poll() watches for
    bool telnet = false;
    bool incoming = false;
    int st = st_closed;
    bool closing = false;        // disconnect asked for: close once the output is out
    bool released = false;       // the link layer has forgotten it
    bool handed = false;         // incoming: taken by accept
    std::string peer;
    std::string caller;          // incoming: the caller's address without the port
    bool proved = false;         // incoming: the caller has logged in
    char source[call_text_size] = {};
    char destination[call_text_size] = {};
    std::vector<uint8_t> rx, tx;
    std::size_t tx_off = 0;
    telnet_codec codec;
    long long deadline = 0;      // end of a connect or of the closing linger
    // outgoing: the partner's addresses, resolved in the background for names
    std::string host, service;
    addrinfo hints{};
    gaicb request{};
    bool resolving = false;
    addrinfo* addresses = nullptr;
    addrinfo* next = nullptr;
    std::size_t unsent() const { return tx.size() - tx_off; }
  };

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

}  // namespace

// "login = <callsign> "<prompt>" <answer>" for a partner named before.
bool login_line(const std::string& line, tcp_config& cfg) {
  std::size_t q1 = line.find('"'), q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
  if (q2 == std::string::npos || q2 == q1 + 1) return false;
  std::istringstream head(line.substr(0, q1)), tail(line.substr(q2 + 1));
  std::string key, call, answer, extra;
  head >> key >> call;
  if (call == "=") head >> call;
  tail >> answer;
  if (call.empty() || answer.empty() || (tail >> extra)) return false;
  for (char& c : call) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (auto& p : cfg.partners)
    if (p.call == call) {
      p.login.push_back({line.substr(q1 + 1, q2 - q1 - 1), answer});
      return true;
    }
  return false;
}

bool tcp_config_line(const std::string& line, tcp_config& cfg) {
  std::string text = line;
  std::replace(text.begin(), text.end(), '=', ' ');   // "key = value" or "key value"
  std::istringstream in(text);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  if (w.empty()) return true;
  std::string key = w[0];
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  long value = 0;
  bool ok = false;
  if (key == "login") {
    ok = login_line(line, cfg);
    if (!ok) trace(trace_serious, "link_config", "tcp: not understood: %.50s", line.c_str());
    return ok;
  }
  if (key == "listen" && w.size() >= 3 && number(w[2], 0, 65535, value)) {
    tcp_listen_config l{w[1], static_cast<int>(value), true};
    ok = mode_word(w, 3, l.telnet);
    if (ok) cfg.listens.push_back(l);
  } else if (key == "partner" && w.size() >= 4 && number(w[3], 1, 65535, value)) {
    tcp_partner_config p{w[1], w[2], static_cast<int>(value), true, {}};
    for (char& c : p.call) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ok = plain_call(p.call) && mode_word(w, 4, p.telnet);
    if (ok) cfg.partners.push_back(p);
  } else if (key == "logintimeout" && w.size() == 2) {
    // "30s": seconds; a number alone: minutes
    bool seconds = w[1].size() > 1 && (w[1].back() == 's' || w[1].back() == 'S');
    std::string digits = seconds ? w[1].substr(0, w[1].size() - 1) : w[1];
    ok = number(digits, 1, seconds ? 60 * login_minutes_max : login_minutes_max, value);
    if (ok) cfg.login_seconds = static_cast<unsigned>(seconds ? value : 60 * value);
  } else if (key == "pendinglogins" && w.size() == 2 && number(w[1], 1, pending_logins_max, value)) {
    cfg.pending_logins = static_cast<unsigned>(value);
    ok = true;
  }
  if (!ok) trace(trace_serious, "link_config", "tcp: not understood: %.50s", line.c_str());
  return ok;
}

tcp_backend::tcp_backend(const tcp_config& cfg) : cfg_(cfg) {
  for (const auto& l : cfg_.listens) open_listener(l);
}

tcp_backend::~tcp_backend() {
  for (auto& [id, c] : conns_) {
    if (c->resolving) {
      gai_cancel(&c->request);
      const gaicb* list[1] = {&c->request};
      while (gai_error(&c->request) == EAI_INPROGRESS) {
        timespec wait{0, 50000000};
        gai_suspend(list, 1, &wait);
      }
      if (c->request.ar_result) freeaddrinfo(c->request.ar_result);
    }
    if (c->addresses) freeaddrinfo(c->addresses);
    if (c->fd >= 0) {
      poll_remove(c->fd);
      close(c->fd);
    }
  }
  for (auto& l : listeners_) {
    poll_remove(l.fd);
    close(l.fd);
  }
}

void tcp_backend::open_listener(const tcp_listen_config& l) {
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  std::string port = std::to_string(l.port);
  int e = getaddrinfo(l.address.c_str(), port.c_str(), &hints, &result);
  if (e) {
    trace(trace_serious, "tcp", "listen %.40s: %s", l.address.c_str(), gai_strerror(e));
    startup_note("TCP way in: %s port %d not open: %s", l.address.c_str(), l.port, gai_strerror(e));
    return;
  }
  int err = 0;
  for (addrinfo* ai = result; ai; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      err = errno;
      continue;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ai->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, listen_backlog) == 0) {
      sockaddr_storage sa{};
      socklen_t len = sizeof sa;
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
      int bound = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
      listeners_.push_back(listener{fd, l.telnet, bound});
      poll_add(fd, POLLIN, on_poll, this);
      trace(trace_report, "tcp", "listen %.40s port %d %s", l.address.c_str(), bound,
            l.telnet ? "telnet" : "raw");
      startup_note("TCP way in: %s port %d %s", l.address.c_str(), bound, l.telnet ? "telnet" : "raw");
      freeaddrinfo(result);
      return;
    }
    err = errno;
    close(fd);
  }
  freeaddrinfo(result);
  trace(trace_serious, "tcp", "listen %.40s port %d: %s", l.address.c_str(), l.port,
        std::strerror(err));
  startup_note("TCP way in: %s port %d not open: %s", l.address.c_str(), l.port, std::strerror(err));
}

tcp_backend::conn* tcp_backend::find_conn(int id) const {
  auto it = conns_.find(id);
  return it == conns_.end() || it->second->released ? nullptr : it->second.get();
}

tcp_backend::conn* tcp_backend::conn_of_fd(int fd) const {
  for (const auto& [id, c] : conns_)
    if (c->fd == fd) return c.get();
  return nullptr;
}

void tcp_backend::update_events(conn& c) {
  if (c.fd < 0) return;
  short events = c.st == st_connecting ? POLLOUT
                                       : static_cast<short>((c.rx.size() < rx_limit ? POLLIN : 0) |
                                                            (c.unsent() ? POLLOUT : 0));
  if (events != c.events) {
    c.events = events;
    poll_events(c.fd, events);
  }
}

void tcp_backend::close_conn(conn& c) {
  if (c.fd >= 0) {
    poll_remove(c.fd);
    close(c.fd);
    c.fd = -1;
  }
  c.st = st_closed;
  c.closing = false;
  c.tx.clear();
  c.tx_off = 0;
}

void tcp_backend::accept_all(listener& l) {
  for (;;) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    int fd = accept4(l.fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) {
        trace(trace_serious, "tcp", "accept: %s", std::strerror(errno));
        poll_events(l.fd, 0);   // housekeeping listens again
      }
      return;
    }
    std::size_t waiting = std::count_if(conns_.begin(), conns_.end(), [](const auto& e) {
      return e.second->incoming && !e.second->handed && !e.second->released;
    });
    std::string caller;
    std::string peer = address_text(reinterpret_cast<sockaddr*>(&sa), len, caller);
    if (waiting >= pending_incoming_max) {
      trace(trace_report, "tcp", "refused %.60s", peer.c_str());
      close(fd);
      continue;
    }
    // one address may hold only a few connections at the login
    std::size_t at_login = std::count_if(conns_.begin(), conns_.end(), [&](const auto& e) {
      const conn& o = *e.second;
      return o.incoming && !o.proved && !o.released && o.st == st_open && !o.closing && o.caller == caller;
    });
    if (at_login >= cfg_.pending_logins) {
      trace(trace_report, "tcp", "refused %.60s: %u at the login", peer.c_str(), cfg_.pending_logins);
      static const char text[] = "Too many logins from your address at once, please try again later.\r\n";
      if (::send(fd, text, sizeof text - 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) { /* it goes anyway */ }
      close(fd);
      continue;
    }
    set_nodelay(fd);
    auto c = std::make_unique<conn>();
    c->id = next_id_++;
    c->fd = fd;
    c->telnet = l.telnet;
    c->incoming = true;
    c->st = st_open;
    c->peer = peer;
    c->caller = caller;
    c->events = POLLIN;
    poll_add(fd, POLLIN, on_poll, this);
    trace(trace_report, "tcp", "connect from %.60s", peer.c_str());
    conns_[c->id] = std::move(c);
  }
}

void tcp_backend::readable(conn& c) {
  uint8_t buffer[read_chunk];
  bool arrived = false;
  for (int round = 0; round < 4 && c.fd >= 0 && c.rx.size() < rx_limit; round++) {
    ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      arrived = true;
      if (c.telnet) {
        std::vector<uint8_t> reply;
        c.codec.decode(buffer, static_cast<std::size_t>(n), c.rx, reply);
        if (!reply.empty()) {
          c.tx.insert(c.tx.end(), reply.begin(), reply.end());
          write_out(c);
        }
      } else {
        c.rx.insert(c.rx.end(), buffer, buffer + n);
      }
      if (static_cast<std::size_t>(n) < sizeof buffer) break;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    close_conn(c);   // end of the stream or an error: the link is gone
    arrived = true;
  }
  update_events(c);
  if (arrived) link_wakeup(this, c.id);
}

void tcp_backend::write_out(conn& c) {
  while (c.fd >= 0 && c.unsent()) {
    ssize_t w = ::send(c.fd, c.tx.data() + c.tx_off, c.unsent(), MSG_NOSIGNAL);
    if (w > 0) {
      c.tx_off += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    close_conn(c);
    link_wakeup(this, c.id);
    return;
  }
  if (!c.unsent()) {
    c.tx.clear();
    c.tx_off = 0;
    if (c.closing) {
      close_conn(c);
      link_wakeup(this, c.id);
      return;
    }
  } else if (c.tx_off >= write_threshold) {
    c.tx.erase(c.tx.begin(), c.tx.begin() + static_cast<long>(c.tx_off));
    c.tx_off = 0;
  }
  update_events(c);
}

void tcp_backend::start_socket(conn& c) {
  while (c.next) {
    addrinfo* ai = c.next;
    c.next = ai->ai_next;
    int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    set_nodelay(fd);
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS) {
      c.fd = fd;
      c.st = st_connecting;
      c.peer = address_text(ai->ai_addr, ai->ai_addrlen, c.caller);
      c.events = POLLOUT;
      poll_add(fd, POLLOUT, on_poll, this);
      return;
    }
    close(fd);
  }
  trace(trace_report, "tcp", "no connection to %.40s port %s", c.host.c_str(), c.service.c_str());
  c.st = st_closed;
  link_wakeup(this, c.id);
}

void tcp_backend::resolved(conn& c) {
  int e = gai_error(&c.request);
  c.resolving = false;
  c.addresses = c.request.ar_result;
  c.request.ar_result = nullptr;
  if (c.st != st_resolving) return;   // given up meanwhile
  if (e) {
    trace(trace_report, "tcp", "%.40s: %s", c.host.c_str(), gai_strerror(e));
    c.st = st_closed;
    link_wakeup(this, c.id);
    return;
  }
  c.next = c.addresses;
  start_socket(c);
}

void tcp_backend::connect_done(conn& c) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err == EINPROGRESS) return;
  if (err == 0) {
    c.st = st_open;
    update_events(c);
    link_wakeup(this, c.id);
    return;
  }
  poll_remove(c.fd);
  close(c.fd);
  c.fd = -1;
  start_socket(c);   // the next address of the partner, if any
}

void tcp_backend::on_poll(int fd, short revents, void* context) {
  auto* self = static_cast<tcp_backend*>(context);
  for (auto& l : self->listeners_)
    if (l.fd == fd) {
      self->accept_all(l);
      return;
    }
  conn* c = self->conn_of_fd(fd);
  if (!c) return;
  if (c->st == st_connecting) {
    self->connect_done(*c);
    return;
  }
  if (revents & (POLLIN | POLLHUP | POLLERR)) self->readable(*c);
  if (c->fd >= 0 && (revents & POLLOUT)) {
    std::size_t before = c->unsent();
    self->write_out(*c);
    if (c->unsent() < before) link_wakeup(self, c->id);   // send room for a waiting writer
  }
}

void tcp_backend::collect() {
  for (auto it = conns_.begin(); it != conns_.end();) {
    conn& c = *it->second;
    bool dead = c.st == st_closed && !c.resolving &&
                (c.released || (c.incoming && !c.handed));
    if (!dead) {
      ++it;
      continue;
    }
    if (c.addresses) freeaddrinfo(c.addresses);
    it = conns_.erase(it);
  }
}

std::unique_ptr<tcp_driver> tcp_create(const tcp_config& cfg) { return std::make_unique<tcp_backend>(cfg); }

tcp_driver* tcp_start() {
  tcp_config cfg;
  for (const auto& line : link_config_section("tcp")) tcp_config_line(line, cfg);
  tcp_login_seconds = cfg.login_seconds;
  if (cfg.listens.empty() && cfg.partners.empty()) return nullptr;
  static tcp_driver* driver = nullptr;
  if (driver) {
    driver_unregister(driver);
    delete driver;
  }
  driver = tcp_create(cfg).release();
  driver_register(driver);
  return driver;
}
