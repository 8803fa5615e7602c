// The HTTP transport of the web interface: the listening socket (woken by the
// main loop's poll), one task per connection that reads one request with
// bounded header and body (parsed by Boost.Beast), hands it to the pages and
// writes the answer; the connection closes after each answer, except an event
// stream, which lasts until the browser goes away.
#include "web/web.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include "kernel/mainloop.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/link_config.h"

namespace http = boost::beast::http;

namespace {

constexpr int request_seconds = 20;   // a request must arrive whole within this time
constexpr unsigned wait_step_ms = 250;
constexpr int web_backlog = 512;      // connections waiting for a free connection task

int listener = -1;
int connection_fds[task_slots];       // the socket of each connection task
int connections = 0;                  // connection tasks running

void accept_ready(int, short, void*);

// At the limit the listener is not polled: further connections wait in the
// kernel's backlog instead of being taken and dropped.
void listen_again() {
  if (listener >= 0) poll_events(listener, connections < web_connections_max ? POLLIN : 0);
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    default: return "Error";
  }
}

void wake(int, short, void* context) { t_input_arrived(static_cast<int>(reinterpret_cast<intptr_t>(context))); }

// Reads what is there; waits for more up to the request's deadline. False
// when the connection ended or the time is up.
bool read_more(int fd, std::string& in, std::time_t deadline) {
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      in.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    if (std::time(nullptr) >= deadline) return false;
    if (!t_delay_input(wait_step_ms)) return false;
  }
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  std::time_t deadline = std::time(nullptr) + request_seconds;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::time(nullptr) >= deadline || !t_delay(20)) return false;
  }
  return true;
}

std::string head(const web_response& r, std::size_t length) {
  std::string h = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  h += "Content-Type: " + r.type + "\r\n";
  if (!r.stream) h += "Content-Length: " + std::to_string(length) + "\r\n";
  else h += "Cache-Control: no-cache\r\n";
  if (!r.cookie.empty()) h += "Set-Cookie: " + r.cookie + "\r\n";
  if (!r.location.empty()) h += "Location: " + r.location + "\r\n";
  h += "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nReferrer-Policy: same-origin\r\n"
       "Content-Security-Policy: default-src 'self'; style-src 'self' 'unsafe-inline'\r\n"
       "Connection: close\r\n\r\n";
  return h;
}

// Reads and parses one request; the status of a refusal, 0 on success.
int read_request(int fd, web_request& out) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(web_header_max);
  parser.body_limit(web_body_max);
  parser.eager(true);
  std::string in;
  std::size_t used = 0;
  std::time_t deadline = std::time(nullptr) + request_seconds;
  while (!parser.is_done()) {
    if (used == in.size() && !read_more(fd, in, deadline)) return -1;
    boost::beast::error_code ec;
    used += parser.put(boost::asio::buffer(in.data() + used, in.size() - used), ec);
    if (ec == http::error::need_more) {
      if (used < in.size()) continue;   // the parser wants what it has not taken yet
      if (!read_more(fd, in, deadline)) return -1;
      continue;
    }
    if (ec == http::error::body_limit || ec == http::error::header_limit) return 413;
    if (ec) return 400;
  }
  const auto& req = parser.get();
  out.method = std::string(req.method_string());
  std::string target(req.target());
  std::size_t q = target.find('?');
  out.path = target.substr(0, q);
  out.query = q == std::string::npos ? "" : target.substr(q + 1);
  out.body = req.body();
  auto cookie = req.find(http::field::cookie);
  if (cookie != req.end()) out.cookie = std::string(cookie->value());
  return 0;
}

std::string peer_of(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  char text[INET6_ADDRSTRLEN] = "?";
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    if (a.ss_family == AF_INET) inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, text, sizeof text);
    if (a.ss_family == AF_INET6) inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr, text, sizeof text);
  }
  return text;
}

// The task of one connection.
void web_connection(char* parameter) {
  t_setfunc("web_connection");
  int fd = std::atoi(parameter);
  poll_add(fd, POLLIN, wake, reinterpret_cast<void*>(static_cast<intptr_t>(t_id())));
  struct closer {
    int fd;
    ~closer() {
      poll_remove(fd);
      close(fd);
      connections--;
      listen_again();
    }
  } guard{fd};
  web_request request;
  web_response response;
  int refused = read_request(fd, request);
  if (refused < 0) return;
  request.peer = peer_of(fd);
  if (refused) {
    response.status = refused;
    response.type = "text/plain";
    response.body = reason(refused);
  } else {
    connection_fds[t_id()] = fd;
    web_handle(request, response);
  }
  if (response.stream) return;   // the pages wrote the stream themselves
  write_all(fd, head(response, response.body.size()) + response.body);
}

void accept_ready(int, short, void*) {
  while (connections < web_connections_max) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;
    char parameter[16];
    std::snprintf(parameter, sizeof parameter, "%d", fd);
    if (t_start(tf_session, 0, web_connection, parameter) < 0) {
      close(fd);
      break;
    }
    connections++;
  }
  listen_again();
}

}  // namespace

bool web_write(const std::string& bytes) {
  int id = t_id();
  return id >= 0 && id < task_slots && write_all(connection_fds[id], bytes);
}

void web_start_stream(const web_response& r) { web_write(head(r, 0)); }

void web_start() {
  // the default link.vrn has the section; a file without one has no web way in
  const std::vector<std::string>& section = link_config_section("web");
  if (section.empty()) return;
  std::string address = "127.0.0.1";
  int port = web_port_default;
  for (const std::string& line : section) {
    char key[32] = "", a[64] = "";
    int p = 0;
    if (std::sscanf(line.c_str(), "%31[^= ] = %63s %d", key, a, &p) < 2 || std::strcmp(key, "listen")) continue;
    if (!std::strcmp(a, "off")) return;
    address = a;
    if (p > 0 && p < 65536) port = p;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    trace(trace_serious, "web_start", "bad address %s", address.c_str());
    return;
  }
  listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listener, web_backlog) != 0) {
    trace(trace_serious, "web_start", "cannot listen on %s:%d (errno %d)", address.c_str(), port, errno);
    close(listener);
    listener = -1;
    return;
  }
  poll_add(listener, POLLIN, accept_ready, nullptr);
  trace(trace_log, "web_start", "web interface on http://%s:%d/", address.c_str(), port);
}
