// The console socket: a UNIX-domain socket "console.sock" in the home
// directory (mode 0600, and only peers of the mailbox's own user id are
// taken) through which a sysop reaches a console session of a headless
// mailbox. Each connection gets a session task "Socket1".."Socket4" with a
// window of its own; the window's output goes to the socket, the socket's
// lines come in as keys. A terminal attaches with
//     socat - UNIX-CONNECT:<home>/console.sock
// (the terminal's own line editing and echo; add READLINE for history).
// A session that switches TNC TRACE on watches the Monitor: its entries go to
// the socket beside the session's own output, and a reader too slow for them
// loses entries rather than holding up the Monitor.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include "console/console_int.h"
#include "console/hooks.h"
#include "kernel/mainloop.h"
#include "kernel/memory.h"
#include "kernel/task.h"
#include "kernel/trace.h"

const char* const console_socket_name = "console.sock";

struct console_conn {
  int fd;
  int slot;
  int task;                 // id of the session task, -1 until it has taken the connection
  bool closed;              // the peer has gone
  bool last_cr;             // CR LF counts as one line end
  int skip_echo;            // characters of the terminal's echo not to send back
  uint32_t watch_mask;      // ports whose Monitor entries this session watches
  unsigned lost;            // Monitor entries lost since the last one that fit
  int in_length, out_length;
  unsigned char in[512];    // received bytes not yet in the key ring
  char out[4096];           // window output not yet sent
};

namespace {

constexpr int listen_backlog = 4;
constexpr unsigned full_output_wait_ms = 55;

int listen_fd = -1;
std::string socket_path;
console_conn* conns[socket_sessions_max];

void conn_send(console_conn* c) {
  if (c->closed || !c->out_length) return;
  ssize_t n = send(c->fd, c->out, static_cast<std::size_t>(c->out_length), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c->closed = true;
    return;
  }
  c->out_length -= static_cast<int>(n);
  std::memmove(c->out, c->out + n, static_cast<std::size_t>(c->out_length));
}

void conn_readable(int, short revents, void* context) {
  auto* c = static_cast<console_conn*>(context);
  int space = static_cast<int>(sizeof c->in) - c->in_length;
  if (space > 0) {
    ssize_t n = recv(c->fd, c->in + c->in_length, static_cast<std::size_t>(space), MSG_DONTWAIT);
    if (n > 0) c->in_length += static_cast<int>(n);
    else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) c->closed = true;
  } else if (revents & (POLLHUP | POLLERR)) {
    c->closed = true;
  }
  // a full buffer waits for the task to take keys; a gone peer is not polled
  if (c->closed) poll_remove(c->fd);
  else if (c->in_length == static_cast<int>(sizeof c->in)) poll_events(c->fd, 0);
}

// A received byte as a key of the line editor; 0: none.
int byte_key(console_conn* c, unsigned char b) {
  bool after_cr = c->last_cr;
  c->last_cr = b == '\r';
  if (b == '\n') return after_cr ? 0 : key::enter;
  if (b == '\r') return key::enter;
  if (b == 8 || b == 127) return key::backspace;
  if (b == '\t') return key::tab;
  return b < 32 ? 0 : b;
}

// Bytes to the task's key ring as far as it has room.
void conn_keys(console_conn* c) {
  int used = 0;
  while (used < c->in_length) {
    int k = byte_key(c, c->in[used]);
    if (k && !t_putkey(c->task, static_cast<uint16_t>(k))) {
      c->last_cr = false;
      break;
    }
    used++;
  }
  if (!used) return;
  c->in_length -= used;
  std::memmove(c->in, c->in + used, static_cast<std::size_t>(c->in_length));
  if (!c->closed) poll_events(c->fd, POLLIN);
}

// The session task of a socket connection: takes its connection, then the
// console login of the user layer.
void socket_session_task(char* name) {
  int slot = name[6] - '1';
  console_conn* c = slot >= 0 && slot < socket_sessions_max ? conns[slot] : nullptr;
  if (!c) return;
  window_t* w = current_tcb->window;
  if (!w) {
    conn_close(c);
    return;
  }
  c->task = current_id;
  w->conn = c;
  if (console_hooks.login) {
    console_hooks.login("");
    return;
  }
  const char* text = "no console login\n";
  for (const char* p = text; *p; p++) conn_putc(c, *p);
}

void refuse(int fd, const char* text) {
  if (send(fd, text, std::strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) { /* gone already */ }
  close(fd);
}

}  // namespace

bool console_socket_open(const char* path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof addr.sun_path) {
    trace(trace_serious, "consock", "path too long");
    return false;
  }
  std::strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st;
  if (lstat(path, &st) == 0) {
    // a socket left by an earlier run is replaced; one in use or another file stays
    if (!S_ISSOCK(st.st_mode) ||
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN) {
      trace(trace_serious, "consock", "%s in use", path);
      close(fd);
      return false;
    }
    unlink(path);
    close(fd);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
  }
  mode_t old_mask = umask(0177);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old_mask);
  if (rc != 0 || chmod(path, 0600) != 0 || listen(fd, listen_backlog) != 0) {
    trace(trace_serious, "consock", "%s: %s", path, std::strerror(errno));
    close(fd);
    return false;
  }
  listen_fd = fd;
  socket_path = path;
  return true;
}

// Exit action (also before the watchdog's restart, from the timer thread):
// descriptors and the socket file only, no tables.
void console_socket_close() {
  for (console_conn* c : conns)
    if (c) close(c->fd);
  if (listen_fd < 0) return;
  close(listen_fd);
  listen_fd = -1;
  unlink(socket_path.c_str());
}

void console_socket_accept() {
  if (listen_fd < 0) return;
  int fd;
  while ((fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
      trace(trace_log, "consock", "refused uid %d", static_cast<int>(cred.uid));
      close(fd);
      continue;
    }
    int slot = 0;
    while (slot < socket_sessions_max && conns[slot]) slot++;
    if (slot == socket_sessions_max) {
      refuse(fd, "too many console sessions\n");
      continue;
    }
    auto* c = static_cast<console_conn*>(t_malloc(sizeof(console_conn), "*soc"));
    if (!c) {
      close(fd);
      continue;
    }
    c->fd = fd;
    c->slot = slot;
    c->task = -1;
    conns[slot] = c;
    poll_add(fd, POLLIN, conn_readable, c);
    char name[8];
    std::snprintf(name, sizeof name, "Socket%d", slot + 1);
    if (t_start(tf_session | tf_window, 0, socket_session_task, name) < 0 && conns[slot] == c)
      conn_close(c);
  }
}

void console_socket_pump() {
  for (console_conn* c : conns) {
    if (!c || c->task < 0) continue;
    if (c->in_length) conn_keys(c);
    conn_send(c);
    if (c->closed && !c->in_length) killtask(c->task, 1);   // closes the connection
  }
}

void conn_putc(console_conn* c, int ch) {
  if (c->closed) return;
  if (c->skip_echo > 0) {
    c->skip_echo--;
    if (ch == '\n') c->skip_echo = 0;
    return;
  }
  if (c->out_length == static_cast<int>(sizeof c->out)) conn_send(c);
  while (c->out_length == static_cast<int>(sizeof c->out) && !c->closed &&
         t_delay(full_output_wait_ms))
    conn_send(c);
  if (c->out_length == static_cast<int>(sizeof c->out)) return;
  c->out[c->out_length++] = static_cast<char>(ch);
}

void conn_line_done(console_conn* c, int length) { c->skip_echo = length + 1; }

bool conn_watch(console_conn* c, uint32_t port_mask) {
  c->watch_mask = port_mask;
  c->lost = 0;
  return true;
}

uint32_t conns_watched_ports() {
  uint32_t mask = 0;
  for (console_conn* c : conns)
    if (c && !c->closed) mask |= c->watch_mask;
  return mask;
}

void conns_watch_entry(int port, const char* text, std::size_t n) {
  if (port < 0 || port > 31) return;
  for (console_conn* c : conns) {
    if (!c || c->closed || !(c->watch_mask >> port & 1)) continue;
    char note[40] = "";
    if (c->lost) std::snprintf(note, sizeof note, "\n<%u frames lost>", c->lost);
    std::size_t note_length = std::strlen(note);
    std::size_t room = sizeof c->out - static_cast<std::size_t>(c->out_length);
    if (note_length + n > room) {
      c->lost++;
      continue;
    }
    std::memcpy(c->out + c->out_length, note, note_length);
    std::memcpy(c->out + c->out_length + note_length, text, n);
    c->out_length += static_cast<int>(note_length + n);
    c->lost = 0;
    conn_send(c);
  }
}

void conn_close(console_conn* c) {
  for (window_t* w : window_table)
    if (w && w->conn == c) w->conn = nullptr;
  conn_send(c);
  poll_remove(c->fd);
  close(c->fd);
  conns[c->slot] = nullptr;
  t_free(c);
}
