// The channel table and everything that works on it: the registered
// backends, init_tnc, the link daemon logind with its accept rules, the TCP
// login task, makeconn and incssid, attach, disconnect, discard input, own
// call, UI frames, the status line, flush all, byte-wise channel input and
// output, what a task end and the shutdown do to the channels, and the
// link hooks.
#include "link/link.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include "kernel/files.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/trace.h"
#include "link/agw.h"
#include "link/hooks.h"
#include "link/link_config.h"
#include "link/link_int.h"
#include "link/tcp.h"
#include "link/terminal.h"
#include "util/files.h"
#include "util/strings.h"

channel_t channels[channel_table_size];
bool logind_active = false;
unsigned tcp_login_seconds = 30;

namespace {

constexpr long min_free_memory = 50000;      // at most this: connections are refused
constexpr int incssid_tries = 16;
constexpr int disconnect_wait_steps = 250;   // 244 ms each: about a minute
constexpr int reject_per_pass = 16;          // refused connections per pass when all are busy
constexpr int discard_blocks_max = 4096;

std::vector<link_driver*> drivers;


void clear_channel(channel_t& c) {
  c.driver = nullptr;
  c.conn = 0;
  c.state = cs_free;
  c.credit = 0;
  c.pending = 0;
  c.block.clear();
  c.read_index = 0;
  c.lookahead = -1;
  c.after_cr = false;
  c.line_cr = false;
  c.peer_crlf = false;
  c.waiter = -1;
}

bool valid_channel(int ch) { return ch >= 1 && ch <= last_channel; }

// The channel of the current task, or 0.
int own_channel() {
  if (current_id < 0 || !current_tcb) return 0;
  int ch = current_tcb->port;
  return valid_channel(ch) && channels[ch].driver ? ch : 0;
}

// The task still owns ch (a detached task must not read a reused channel).
bool still_own(int ch) {
  return current_id >= 0 && current_tcb && current_tcb->port == ch && channels[ch].driver;
}

int link_state(const channel_t& c) { return c.driver ? c.driver->state(c.conn) & 7 : 0; }
bool gone(const channel_t& c) { return link_state(c) < ls_setup; }

// Forgets the connection of a channel and frees it.
void drop_channel(channel_t& c) {
  if (c.driver) c.driver->release(c.conn);
  clear_channel(c);
}

bool held_elsewhere(const link_driver* d, int conn, int ch) {
  for (int i = 1; i <= last_channel; i++)
    if (i != ch && channels[i].driver == d && channels[i].conn == conn) return true;
  return false;
}

void copy_word(char* out, std::size_t size, const char* in) {
  std::size_t n = 0;
  while (in[n] && in[n] != ' ' && n + 1 < size) {
    out[n] = in[n];
    n++;
  }
  out[n] = 0;
}

// The connection's task: a way in without an AX.25 address proves the
// callsign first (password login), then runs as a user connection with the
// way in "TCP/IP".
void tcp_usertask(char*) {
  t_setfunc("tcp_usertask");
  int ch = own_channel();
  session_t* s = current_session;
  if (ch && s) {
    channels[ch].driver->peer(channels[ch].conn, s->peer, sizeof s->peer);
    std::snprintf(s->via, sizeof s->via, "TCP/IP");   // the task list shows it during the login
  }
  t_timeout_seconds(tcp_login_seconds);
  char call[call_size] = "";
  if (!link_hooks.tcp_login || !link_hooks.user_task || !link_hooks.tcp_login(call) || !call[0]) {
    putflush();
    link_disconnect(1);
    return;
  }
  call[call_size - 1] = 0;
  if (ch && channels[ch].driver) channels[ch].driver->logged_in(channels[ch].conn);
  char text[call_size + 8];
  copy_word(text, call_size, call);
  upper_case(text);
  std::strcat(text, " TCP/IP");
  link_hooks.user_task(text);
}

// Accept on callsign call for channel ch (0: refuse whatever comes): 1 when a
// user task was started, -1 when a connection came and was refused, 0 none.
int accept_on(const char* call, int ch) {
  for (link_driver* d : drivers) {
    if (!d->present()) continue;
    int conn = d->accept(call);
    if (!conn) continue;
    if (ch == 0 || (link_hooks.free_memory && link_hooks.free_memory() <= min_free_memory)) {
      trace(trace_report, "logind", ch ? "no memory" : "no free channel");
      // a word before the close; the line end as on the channel (CR, CR LF)
      static const char busy[] = "The mailbox is busy, please call again later.\r\n";
      std::size_t n = sizeof busy - (d->crlf_line_ends(conn) ? 1 : 2);
      d->send(conn, reinterpret_cast<const uint8_t*>(busy), n);
      d->push(conn);
      d->disconnect(conn);
      d->release(conn);
      return -1;
    }
    if ((d->state(conn) & 7) < ls_setup || held_elsewhere(d, conn, ch)) {
      if (!held_elsewhere(d, conn, ch)) d->release(conn);
      return -1;
    }
    char text[3 * 24 + 4] = "";
    address_record r{};
    bool login = d->needs_login();
    if (!login && d->address(conn, r)) {
      calltext(r.destination, text, 24);
      int n = std::clamp(r.digi_count, 0, max_digis);
      if (n > 0) {
        char last[24], first[24];
        calltext(r.digis[n - 1], last, sizeof last);
        calltext(r.digis[0], first, sizeof first);
        std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), " %s %s", last,
                      first);
      }
    }
    task_function fn = login ? tcp_usertask : link_hooks.user_task;
    if (!fn || (!login && !text[0])) {
      d->disconnect(conn);
      d->release(conn);
      return -1;
    }
    channel_t& c = channels[ch];
    clear_channel(c);
    c.driver = d;
    c.conn = conn;
    c.state = cs_user;
    if (t_start(tf_session, ch, fn, login ? "TCP/IP" : text) < 0) {
      d->disconnect(conn);
      drop_channel(c);
      return -1;
    }
    return 1;
  }
  return 0;
}

// One pass of the link daemon over channels 1 to 70.
void logind_pass() {
  for (link_driver* d : drivers) d->housekeeping();
  int count = std::clamp(m.mycall_count, 0, mycall_slots);
  // the callsigns, then "" for the ways in without an AX.25 address
  auto call = [count](int i) { return i < count ? m.mycall[i] : ""; };
  int i = 0;
  bool any_free = false;
  for (int ch = 1; ch <= last_channel; ch++) {
    channel_t& c = channels[ch];
    if (c.state == cs_outgoing && gone(c)) {
      drop_channel(c);
      taskport0(ch);
    } else if (c.state == cs_user && gone(c)) {
      drop_channel(c);
      killport(ch);
    } else if (c.state == cs_free) {
      any_free = true;
      // each free channel asks the callsigns (and the ways in without an
      // address, "") in turn until one of them brings a connection
      while (i <= count && accept_on(call(i), ch) != 1) i++;
    }
  }
  if (!any_free)
    for (int k = 0; k <= count; k++)
      for (int n = 0; n < reject_per_pass && accept_on(call(k), 0) == -1; n++) {}
}

// SSID + 1 modulo 16; a call without SSID gets "-1".
void next_ssid(char* call, std::size_t size) {
  char* dash = std::strchr(call, '-');
  int ssid = 0;
  if (dash) {
    ssid = (std::atoi(dash + 1) + 1) % 16;
    *dash = 0;
  } else {
    ssid = 1;
  }
  std::size_t base = std::min(std::strlen(call), static_cast<std::size_t>(6));
  call[base] = 0;
  std::snprintf(call + base, size - base, "-%d", ssid);
}

// Makes the connect of makeconn undone when the task leaves before it is
// connected (failure, abandon, or the task being ended meanwhile).
struct pending_connect {
  channel_t* c;
  ~pending_connect() {
    if (!c) return;
    if (c->driver) c->driver->disconnect(c->conn);
    drop_channel(*c);
  }
};

}  // namespace

long host_free_memory() {
  FILE* f = std::fopen("/proc/meminfo", "r");
  long kb = -1;
  char line[128];
  while (f && std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "MemAvailable: %ld kB", &kb) == 1) break;
  if (f) std::fclose(f);
  return kb < 0 ? 1L << 30 : kb * 1024;
}

void link_release(int port) {
  if (!valid_channel(port) || channels[port].state == cs_free) return;
  channel_t& c = channels[port];
  if (c.driver) c.driver->disconnect(c.conn);
  drop_channel(c);
}

void link_stop() {
  for (int ch = 1; ch <= last_channel; ch++)
    if (channels[ch].state == cs_outgoing || channels[ch].state == cs_user) {
      int id = task_of_port(ch);
      if (id >= 0 && id != current_id) killtask(id, 1);
    }
  for (int ch = 1; ch <= last_channel; ch++) link_release(ch);
  for (link_driver* d : drivers) d->monitor(0, false);
}

// ---- backends -------------------------------------------------------------

void driver_register(link_driver* driver) {
  if (driver && std::find(drivers.begin(), drivers.end(), driver) == drivers.end())
    drivers.push_back(driver);
}

void driver_unregister(link_driver* driver) {
  for (auto& c : channels)
    if (c.driver == driver) clear_channel(c);
  drivers.erase(std::remove(drivers.begin(), drivers.end(), driver), drivers.end());
}

const std::vector<link_driver*>& link_driver_list() { return drivers; }

void link_wakeup(link_driver* driver, int conn) {
  for (int ch = 1; ch <= last_channel; ch++)
    if (channels[ch].driver == driver && channels[ch].conn == conn) {
      if (channels[ch].waiter >= 0) t_input_arrived(channels[ch].waiter);
      return;
    }
}

bool link_present() {
  return std::any_of(drivers.begin(), drivers.end(), [](link_driver* d) { return d->present(); });
}

int init_tnc() {
  t_setfunc("init_tnc");
  for (auto& c : channels) clear_channel(c);
  int result = 0;
  for (link_driver* d : drivers) {
    if (!d->present()) continue;
    trace(trace_report, "init_tnc", "%s %s", d->name(), d->version());
    for (int i = 0; i < std::clamp(m.mycall_count, 0, mycall_slots); i++) d->listen(m.mycall[i]);
    result = link_channel_count;
  }
  return result;
}

// ---- link daemon ----------------------------------------------------------

void logind(char*) {
  t_setfunc("logind");
  if (!init_tnc()) {
    trace(trace_report, "logind", "l2 absent");
    return;
  }
  logind_active = true;
  while (!shutdown_request) {
    logind_pass();
    t_delay(66);
  }
  stop_mailbox(shutdown_reason);
  logind_active = false;
}

// ---- outgoing connections -------------------------------------------------

int incssid(char* source, std::size_t size, const char* destination) {
  t_setfunc("incssid");
  for (int tries = 0;; tries++) {
    link_driver* d = nullptr;
    int conn = 0;
    for (link_driver* x : drivers)
      if (x->present() && (conn = x->find(source, destination)) != 0) {
        d = x;
        break;
      }
    if (!conn) return 1;
    trace(trace_report, "incssid", "%s>%s", source, destination);
    if (tries >= incssid_tries) return 0;
    if ((d->state(conn) & 7) < ls_setup && !held_elsewhere(d, conn, 0)) {
      d->release(conn);
      return 1;
    }
    next_ssid(source, size);
  }
}

int makeconn(const char* source, const char* destination_path) {
  t_setfunc("makeconn");
  if (current_id < 0) return 0;
  char src[call_size], path[80], dest[call_size];
  copy_word(src, sizeof src, source);
  std::snprintf(path, sizeof path, "%s", destination_path);
  upper_case(src);
  upper_case(path);
  copy_word(dest, sizeof dest, path);
  if (!incssid(src, sizeof src, dest)) return 0;
  if (current_tcb->port) {
    trace(trace_serious, "makeconn", "port busy");
    return 0;
  }
  int ch = first_outgoing_channel;
  while (ch <= last_channel && channels[ch].state != cs_free) ch++;
  if (ch > last_channel) {
    trace(trace_report, "makeconn", "no port");
    return 0;
  }
  channel_t& c = channels[ch];
  clear_channel(c);
  c.state = cs_connecting;
  pending_connect guard{&c};
  for (link_driver* d : drivers) {
    if (!d->present()) continue;
    int conn = d->connect(src, path);
    if (conn) {
      c.driver = d;
      c.conn = conn;
      break;
    }
  }
  while (c.driver) {
    int st = link_state(c);
    if (st < ls_setup) break;
    if (st >= ls_connected) {
      guard.c = nullptr;
      c.state = cs_outgoing;
      c.waiter = -1;
      current_tcb->port = ch;
      trace(trace_report, "makeconn", "ok %s", dest);
      return 1;
    }
    if (outbreak()) return 0;   // the guard disconnects
    c.waiter = current_id;
    if (!t_delay_input(245)) return 0;
  }
  trace(trace_report, "makeconn", "fail %s", dest);
  return 0;
}

void link_attach() {
  if (current_id < 0) return;
  current_tcb->input_kind = current_tcb->output_kind = io_link;
  int ch = own_channel();
  if (ch && channels[ch].state == cs_outgoing) channels[ch].state = cs_user;
}

void link_disconnect(int wait) {
  if (current_id < 0) return;
  int ch = own_channel();
  tcb_t* t = current_tcb;
  if (ch) {
    channel_t& c = channels[ch];
    link_driver* d = c.driver;
    int conn = c.conn;
    d->disconnect(conn);
    if (wait) {
      c.state = cs_disconnecting;
      for (int n = 0; n < disconnect_wait_steps && !gone(c); n++) {
        c.waiter = current_id;
        if (!t_delay_input(244)) break;
        if (c.driver != d || c.conn != conn) break;   // released meanwhile (shutdown)
      }
    }
    if (c.driver == d && c.conn == conn) drop_channel(c);
  }
  t->port = 0;
  if (t->input_kind == io_link) t->input_kind = io_none;
  if (t->output_kind == io_link) t->output_kind = io_none;
}

void link_discard() {
  int ch = own_channel();
  if (!ch) return;
  channel_t& c = channels[ch];
  c.lookahead = -1;
  c.block.clear();
  c.read_index = 0;
  std::vector<uint8_t> junk;
  for (int n = 0; n < discard_blocks_max && c.driver->receive(c.conn, junk); n++) junk.clear();
}

void link_owncall(char* out, std::size_t size) {
  if (size) out[0] = 0;
  int ch = own_channel();
  address_record r{};
  if (ch && channels[ch].driver->address(channels[ch].conn, r)) calltext(r.source, out, size);
}

void link_sendui(const char* destination_path, const char* text) {
  char path[80];
  std::snprintf(path, sizeof path, "%s", destination_path);
  upper_case(path);
  const char* source = m.mycall_count > 0 && m.mycall[0][0] ? m.mycall[0] : m.boxcall;
  for (link_driver* d : drivers)
    if (d->present())
      d->send_ui(source, path, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void link_status() {
  bool any = false;
  for (link_driver* d : drivers)
    if (d->present()) {
      putf("%.20s V%.40s\n", d->name(), d->version());
      any = true;
    }
  if (!any) putf("-\n");
}

void link_flushall() {
  for (int ch = 1; ch <= last_channel; ch++) {
    channel_t& c = channels[ch];
    if (c.state == cs_free || !c.driver) continue;
    c.pending = 0;
    c.credit = 0;
    c.driver->push(c.conn);
  }
}

// ---- login at a TCP partner ---------------------------------------------------

namespace {

// The partner's password from the password file into out; false when the
// file is missing, others may read it, or it has no line for the partner.
bool partner_password(const char* partner, char* out, std::size_t size) {
  out[0] = 0;
  int usable = owner_only_file(partner_password_file, "link_partner_login");
  if (usable == 0) trace(trace_serious, "link_partner_login", "%s missing", partner_password_file);
  if (usable <= 0) return false;
  FILE* f = s_fopen(partner_password_file, "srt");
  if (!f) return false;
  char line[200];
  bool found = false;
  while (!found && readline_bounded(f, line, sizeof line) >= 0) {   // the rest of a long line is dropped
    char* p = line;
    while (*p == ' ') p++;
    std::size_t n = std::strcspn(p, " \t");
    if (*p == ';' || n == 0 || strncasecmp(p, partner, n) != 0 || partner[n]) continue;
    p += n;
    while (*p == ' ' || *p == '\t') p++;
    p[std::strcspn(p, "\r\n")] = 0;
    std::snprintf(out, size, "%s", p);
    found = out[0] != 0;
  }
  explicit_bzero(line, sizeof line);
  s_fclose(f);
  if (!found) trace(trace_serious, "link_partner_login", "no password for %s", partner);
  return found;
}

}  // namespace

int link_partner_login(const char* partner, const char* mycall) {
  t_setfunc("link_partner_login");
  int ch = own_channel();
  if (!ch) return 0;
  const std::vector<login_step>* steps = channels[ch].driver->login_script(channels[ch].conn);
  if (!steps) return 1;
  for (const login_step& step : *steps) {
    // the prompt: the last bytes received equal it, case ignored
    std::string window;
    while (window.size() < step.expect.size() ||
           strcasecmp(window.c_str() + window.size() - step.expect.size(), step.expect.c_str()) != 0) {
      int b = link_getc(ch);
      if (!still_own(ch)) return 0;
      window += static_cast<char>(b ? b : ' ');
      if (window.size() > 4 * step.expect.size() + 16) window.erase(0, window.size() - step.expect.size());
    }
    // blanks that end the prompt ("Password : ") belong to it, not to the
    // partner's next line (its SID must begin a line)
    int next;
    while ((next = link_getc_nowait(ch)) == ' ') {}
    if (next >= 0) channels[ch].lookahead = next;
    char secret[128];
    const char* answer = step.answer.c_str();
    char login[16];
    if (step.answer == "$call") {
      // a login name is a user's callsign: the SSID of the connect stays out
      std::snprintf(login, sizeof login, "%s", mycall);
      cutat(login, '-');
      answer = login;
    } else if (step.answer == "$password") {
      if (!partner_password(partner, secret, sizeof secret)) return 0;
      answer = secret;
    }
    for (const char* p = answer; *p; p++) link_putc(ch, static_cast<unsigned char>(*p));
    link_putc(ch, '\r');
    link_flush(ch);
    explicit_bzero(secret, sizeof secret);
  }
  return 1;
}

// ---- byte-wise input and output -------------------------------------------

int link_getc_nowait(int ch) {
  if (!valid_channel(ch)) return -1;
  channel_t& c = channels[ch];
  int b;
  for (;;) {
    if (c.lookahead >= 0) {
      b = c.lookahead;
      c.lookahead = -1;
    } else {
      if (c.read_index >= c.block.size()) {
        if (!c.driver) return -1;
        c.block.clear();
        c.read_index = 0;
        if (!c.driver->receive(c.conn, c.block) || c.block.empty()) return -1;
      }
      b = c.block[c.read_index++];
    }
    if (!c.line_cr) break;
    // the byte after a line that ended at CR: an LF completes a CR LF line
    // end when the peer ends its lines so (a line reader skips it anyway); a
    // peer that ends lines with CR alone may send binary data that begins
    // with LF
    c.line_cr = false;
    bool drop = b == '\n' && c.peer_crlf;
    c.peer_crlf = b == '\n';
    if (!drop) break;
  }
  c.after_cr = b == '\r';
  return b;
}

int link_getc(int ch) {
  for (;;) {
    if (!still_own(ch)) {
      t_delay(341);
      return '\r';
    }
    int b = link_getc_nowait(ch);
    if (b >= 0) return b;
    channels[ch].waiter = current_id;
    if (!t_delay_input(242)) return '\r';
  }
}

int link_inputready(int ch) {
  if (!valid_channel(ch) || !channels[ch].driver) return 0;
  channel_t& c = channels[ch];
  if (c.lookahead < 0) {
    bool after_cr = c.after_cr;
    int b = link_getc_nowait(ch);
    if (b < 0) return 0;
    c.lookahead = b;
    c.after_cr = after_cr;
  }
  return c.lookahead == '\r' ? 13 : 1;
}

void link_putc(int ch, int byte) {
  if (!valid_channel(ch) || !channels[ch].driver) return;
  channel_t& c = channels[ch];
  link_driver* d = c.driver;
  int conn = c.conn;
  c.pending = 1;
  while (c.credit <= 0) {
    int room = d->send_credit(conn);
    if (room > 0) {
      c.credit = room;
      t_yield(y_slice);   // a long output leaves the other tasks their turn
      if (!still_own(ch) || c.driver != d || c.conn != conn) return;
      break;
    }
    if (gone(c)) {
      // the link is going and nothing can be sent any more; wait, so that
      // the link daemon gets its turn to end or detach the task
      t_delay(167);
      return;
    }
    c.waiter = current_id;
    if (!t_delay_input(167)) break;   // a task that cannot wait hands the byte over anyway
    if (!still_own(ch) || c.driver != d || c.conn != conn) return;
  }
  uint8_t b = static_cast<uint8_t>(byte);
  d->send(conn, &b, 1);
  c.credit--;
}

int link_outputready(int ch) {
  if (!valid_channel(ch) || !channels[ch].driver) return 0;
  channel_t& c = channels[ch];
  if (c.credit > 0) return 1;
  c.credit = std::max(0, c.driver->send_credit(c.conn));
  return c.credit > 0;
}

void link_flush(int ch) {
  if (current_session) current_session->framecount = 0;
  if (!valid_channel(ch) || !channels[ch].driver) return;
  channel_t& c = channels[ch];
  c.pending = 0;
  c.credit = 0;
  c.driver->push(c.conn);
}

bool link_lf_ends_lines(int ch) {
  return valid_channel(ch) && channels[ch].driver && channels[ch].driver->lf_ends_lines();
}

bool link_crlf_line_ends(int ch) {
  return valid_channel(ch) && channels[ch].driver && channels[ch].driver->crlf_line_ends(channels[ch].conn);
}

void link_hide_input(int ch, bool hidden) {
  if (!valid_channel(ch) || !channels[ch].driver) return;
  link_flush(ch);   // what was written before the offer leaves first
  channels[ch].driver->hide_input(channels[ch].conn, hidden);
}

// ---- start-up -------------------------------------------------------------

void link_init() {
  link_config_load();
  tcp_start();
  agw_start();
}
