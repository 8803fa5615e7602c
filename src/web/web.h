// The web interface: an HTTP/1.1 server inside the main loop, one task per
// connection, for users (boards, listings, reading, sending, erasing, their
// settings) and the sysop (status, tasks, queues, logs followed live, any
// sysop command). Every action runs as a command of a session logged in as
// the user, through the same intake and checks as a radio session.
#pragma once
#include <cstddef>
#include <string>

constexpr int web_port_default = 8080;
constexpr std::size_t web_header_max = 8192;    // bytes of a request's header
constexpr std::size_t web_body_max = 65536;     // bytes of a request's body
constexpr int web_session_seconds = 3600;       // a login lasts this long without use
constexpr int web_login_tries = 3;              // failed logins of one address ...
constexpr int web_lock_seconds = 300;           // ... lock it out for this long
constexpr int web_connections_max = 16;         // connection tasks at once: the rest wait
                                                // in the backlog, task slots stay for users

// Reads the [web] section of link.vrn ("listen = <address> <port>", "off")
// and opens the port; called once at start-up.
void web_start();

// One HTTP request as the pages see it.
struct web_request {
  std::string method, path, query, body, cookie, peer;
};
struct web_response {
  int status = 200;
  std::string type = "text/html; charset=utf-8";
  std::string body;
  std::string cookie;          // a Set-Cookie value, empty: none
  std::string location;        // a redirect (status 303)
  bool stream = false;         // server-sent events follow (pages.cpp writes them)
};

// The pages (web/pages.cpp): answers one request inside the connection's task.
void web_handle(const web_request& request, web_response& response);
// For the event stream: the answer's head, then bytes written to the
// connection (false when it is gone).
void web_start_stream(const web_response& response);
bool web_write(const std::string& bytes);
// The value of one field of a query or form text ("a=1&b=2"), decoded.
std::string web_field(const std::string& form, const char* name);
// HTML escaping of every text that comes from the store or the user.
std::string html_escape(const std::string& text);
