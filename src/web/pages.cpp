// The pages of the web interface: login and logout with the TTY password
// (the TCP login's check, its password log, and a lock-out of an address
// after repeated failures), the session cookie and the CSRF token of every
// form, and the pages, each of which runs the mailbox's own commands in a
// session of the logged-in user (sysop rights only for the sysop's own
// callsign) and shows their output HTML-escaped. No part of a URL names a
// file: the logs the sysop may follow are a fixed list.
#include <sys/random.h>
#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include "kernel/files.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "link/terminal.h"
#include "user/cmdmode.h"
#include "user/login.h"
#include "user/userdb.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/strings.h"
#include "web/web.h"

namespace {

constexpr int page_size = 20;          // mails of a listing page
constexpr unsigned stream_step_ms = 500;

struct web_session {
  std::string call;
  bool sysop = false;
  std::string csrf;
  std::time_t expires = 0;
};

std::map<std::string, web_session> sessions;   // by cookie token
struct failures {
  int count = 0;
  std::time_t until = 0;
};
std::map<std::string, failures> failed;        // by peer address

std::string random_token() {
  unsigned char bytes[24];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
  static const char hex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char b : bytes) {
    t += hex[b >> 4];
    t += hex[b & 15];
  }
  return t;
}

std::string cookie_value(const std::string& cookies, const char* name) {
  std::string key = std::string(name) + "=";
  for (std::size_t at = 0; at < cookies.size();) {
    while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) at++;
    std::size_t end = cookies.find(';', at);
    if (end == std::string::npos) end = cookies.size();
    if (!cookies.compare(at, key.size(), key)) return cookies.substr(at + key.size(), end - at - key.size());
    at = end;
  }
  return "";
}

// The live session of the request, or null (expired sessions are dropped).
web_session* session_of(const web_request& r) {
  std::time_t now = std::time(nullptr);
  for (auto it = sessions.begin(); it != sessions.end();)
    it = it->second.expires < now ? sessions.erase(it) : std::next(it);
  auto it = sessions.find(cookie_value(r.cookie, "vn_session"));
  if (it == sessions.end()) return nullptr;
  it->second.expires = now + web_session_seconds;
  return &it->second;
}

std::string session_cookie(const std::string& token, int seconds) {
  return "vn_session=" + token + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" + std::to_string(seconds);
}

// ---- running the mailbox's commands --------------------------------------------

// Makes the connection's session that of the user.
void become(const web_session& w, const web_request& r) {
  session_t* s = current_session;
  copy_cut(s->call, sizeof s->call, w.call.c_str());
  copy_cut(s->via, sizeof s->via, "WWW");
  copy_cut(s->peer, sizeof s->peer, r.peer.c_str());
  copy_cut(s->mycall, sizeof s->mycall, m.boxcall);
  s->sysop = w.sysop;
  s->loginpw = 1;
  s->nopage = 1;
  s->logintime = std::time(nullptr);
  loaduser(s->call, session_user(s), 0);
  std::snprintf(current_tcb->name, sizeof current_tcb->name, "%s", s->call);
}

// A file of the connection's task: no other running task has its number,
// and mail names (36 per 4 seconds) are too few for a busy web server.
std::string temp_file(const char* tag) { return "temp/web" + std::to_string(t_id()) + tag; }

// One command line run as the session's user; input (if any) is what the
// command reads (a mail's subject and text). Returns its output.
std::string run(const std::string& line, const std::string* input = nullptr) {
  session_t* s = current_session;
  std::string out = temp_file(".wo");
  std::string in;
  if (input) {
    in = temp_file(".wi");
    if (FILE* f = s_fopen(in.c_str(), "swb")) {
      std::fwrite(input->data(), 1, input->size(), f);
      s_fclose(f);
      redirect_input(in.c_str());
    }
  }
  if (!redirect_output(out.c_str(), "sw")) return "";
  s->quit = 0;
  std::string copy = line.substr(0, cmd_text_max);
  cmdmode(copy.c_str(), 0);
  putflush();
  s_fclose(s->outfile);
  s->outfile = nullptr;
  if (s->infile) {
    s_fclose(s->infile);
    s->infile = nullptr;
  }
  current_tcb->input_kind = current_tcb->output_kind = io_none;
  std::string text = file_text(out.c_str());
  s_unlink(out.c_str());
  if (!in.empty()) s_unlink(in.c_str());
  return text;
}

// A word for a command line: letters, digits and the signs of board names,
// callsigns and addresses only, so that a field never adds a second word.
std::string word(const std::string& text, std::size_t max) {
  std::string w;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/-_.#@$", c)) w += c;
  return w.substr(0, max);
}
// One line of text: no line ends and control bytes.
std::string one_line(const std::string& text, std::size_t max) {
  std::string l;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= ' ') l += c;
  return l.substr(0, max);
}

// ---- HTML ---------------------------------------------------------------------

std::string page(const web_session* w, const std::string& title, const std::string& body) {
  std::string nav;
  if (w) {
    nav = "<nav><a href=\"/\">Boards</a> <a href=\"/board?b=" + html_escape(w->call) +
          "\">My mailbox</a> <a href=\"/send\">Send</a> <a href=\"/settings\">Settings</a>";
    if (w->sysop) nav += " <a href=\"/sysop\">Sysop</a>";
    nav += " <form method=\"post\" action=\"/logout\" class=\"inline\"><input type=\"hidden\" name=\"csrf\" value=\"" +
           w->csrf + "\"><button>Log out " + html_escape(w->call) + "</button></form></nav>";
  }
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width, initial-scale=1\"><title>" +
         html_escape(title) + " - " + html_escape(m.boxcall) +
         "</title><style>body{font-family:sans-serif;margin:0.5em;max-width:60em}pre{white-space:pre-wrap;"
         "background:#f4f4f4;padding:0.5em}nav a{margin-right:0.7em}.inline{display:inline}"
         "input,textarea{max-width:100%}</style></head><body>" +
         nav + "<h1>" + html_escape(title) + "</h1>" + body + "</body></html>";
}

std::string form(const web_session& w, const char* action, const std::string& fields, const char* button) {
  return std::string("<form method=\"post\" action=\"") + action + "\"><input type=\"hidden\" name=\"csrf\" value=\"" +
         w.csrf + "\">" + fields + "<button>" + button + "</button></form>";
}

std::string pre(const std::string& text) { return "<pre>" + html_escape(text) + "</pre>"; }

// A listing's lines with the mail number at their start made a link.
std::string listing(const std::string& board, const std::string& text) {
  std::string html = "<pre>";
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] == ' ') digits++;
    std::size_t first = digits;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) digits++;
    if (digits > first && digits < line.size() && line[digits] == ' ')
      html += html_escape(line.substr(0, first)) + "<a href=\"/read?b=" + html_escape(board) + "&amp;n=" +
              line.substr(first, digits - first) + "\">" + line.substr(first, digits - first) + "</a>" +
              html_escape(line.substr(digits)) + "\n";
    else
      html += html_escape(line) + "\n";
    at = end + 1;
  }
  return html + "</pre>";
}

void redirect(web_response& out, const std::string& to) {
  out.status = 303;
  out.location = to;
}

// ---- the pages -------------------------------------------------------------------

std::string login_form(const web_session& pre_login, const std::string& note) {
  return page(nullptr, "Log in",
                  (note.empty() ? "" : "<p><strong>" + html_escape(note) + "</strong></p>") +
                      "<form method=\"post\" action=\"/login\"><input type=\"hidden\" name=\"csrf\" value=\"" +
                      pre_login.csrf +
                      "\"><p><label>Callsign <input name=\"call\" id=\"call\" autocomplete=\"username\"></label></p>"
                      "<p><label>TTY password <input name=\"password\" id=\"password\" type=\"password\" "
                      "autocomplete=\"current-password\"></label></p><button id=\"login\">Log in</button></form>");
}

// The login form with a new pre-login session (its cookie carries the
// form's token).
void login_page(web_response& out, const std::string& note) {
  std::string token = random_token();
  web_session pre_login;
  pre_login.csrf = random_token();
  pre_login.expires = std::time(nullptr) + 600;
  sessions[token] = pre_login;
  out.cookie = session_cookie(token, 600);
  out.body = login_form(pre_login, note);
}

// The login form again for a browser that holds a pre-login session.
void login_page_again(const web_session& pre_login, web_response& out) { out.body = login_form(pre_login, ""); }

void do_login(const web_request& r, web_session* pre_login, web_response& out) {
  failures& f = failed[r.peer];
  std::time_t now = std::time(nullptr);
  if (f.until > now) {
    out.status = 429;
    login_page(out, "Too many failed logins from your address; try again later.");
    return;
  }
  std::string call = word(web_field(r.body, "call"), call_size - 1), password = web_field(r.body, "password");
  upper_case(call.data());
  bool ok = callvalid(call.c_str()) && ttypw_valid(call.c_str(), password.c_str(), "WWW");
  std::fill(password.begin(), password.end(), '\0');
  if (!ok) {
    if (++f.count >= web_login_tries) {
      f.until = now + web_lock_seconds;
      f.count = 0;
    }
    out.status = 403;
    login_page(out, "Login incorrect.");
    return;
  }
  failed.erase(r.peer);
  if (pre_login) sessions.erase(cookie_value(r.cookie, "vn_session"));
  std::string token = random_token();
  web_session w;
  w.call = call;
  w.sysop = !std::strcmp(call.c_str(), m.sysopcall);
  w.csrf = random_token();
  w.expires = now + web_session_seconds;
  sessions[token] = w;
  out.cookie = session_cookie(token, web_session_seconds);
  redirect(out, "/");
}

void boards_page(const web_session& w, web_response& out) {
  out.body = page(&w, "Boards",
                  "<h2>New mails</h2>" + pre(run("DIR NEWS")) + "<h2>Boards</h2>" + pre(run("DIR BOARDS")) +
                      "<form method=\"get\" action=\"/board\"><label>Board <input name=\"b\" id=\"board\"></label>"
                      " <button>Open</button></form>");
}

void board_page(const web_session& w, const web_request& r, web_response& out) {
  std::string board = word(web_field(r.query, "b"), 17);
  int p = std::atoi(web_field(r.query, "p").c_str());
  if (p < 1) p = 1;
  std::string search = one_line(web_field(r.query, "s"), 40);
  search.erase(std::remove(search.begin(), search.end(), '"'), search.end());
  std::string line = "LIST " + board + " " + std::to_string((p - 1) * page_size + 1) + "-" +
                     std::to_string(p * page_size);
  if (!search.empty()) line = "LIST " + board + " \"" + search + "\"";
  std::string nav = "<p>";
  if (p > 1) nav += "<a href=\"/board?b=" + html_escape(board) + "&amp;p=" + std::to_string(p - 1) + "\">newer</a> ";
  nav += "<a href=\"/board?b=" + html_escape(board) + "&amp;p=" + std::to_string(p + 1) + "\">older</a></p>";
  out.body = page(&w, "Board " + board,
                  "<form method=\"get\" action=\"/board\"><input type=\"hidden\" name=\"b\" value=\"" +
                      html_escape(board) + "\"><label>Search <input name=\"s\" value=\"" + html_escape(search) +
                      "\"></label> <button>Find</button></form>" + listing(board, run(line)) + nav);
}

void read_page(const web_session& w, const web_request& r, web_response& out) {
  std::string board = word(web_field(r.query, "b"), 17), n = word(web_field(r.query, "n"), 5);
  std::string text = run("READ " + board + " " + n);
  std::string fields = "<input type=\"hidden\" name=\"b\" value=\"" + html_escape(board) +
                       "\"><input type=\"hidden\" name=\"n\" value=\"" + html_escape(n) + "\">";
  out.body = page(&w, board + " " + n,
                  pre(text) +
                      form(w, "/reply", fields + "<p><textarea name=\"text\" rows=\"6\" cols=\"60\"></textarea></p>",
                           "Reply") +
                      form(w, "/erase", fields, "Erase"));
}

void send_page(const web_session& w, web_response& out, const std::string& result) {
  out.body = page(&w, "Send",
                  (result.empty() ? "" : pre(result)) +
                      form(w, "/send",
                           "<p><label>Kind <select name=\"kind\" id=\"kind\"><option value=\"SP\">personal mail</option>"
                           "<option value=\"SB\">bulletin</option></select></label></p>"
                           "<p><label>To <input name=\"to\" id=\"to\"></label> <label>@ <input name=\"at\" id=\"at\">"
                           "</label></p><p><label>Subject <input name=\"subject\" id=\"subject\" size=\"50\"></label>"
                           "</p><p><textarea name=\"text\" id=\"text\" rows=\"12\" cols=\"70\"></textarea></p>",
                           "Send"));
}

// The mail text as the text entry reads it: line by line, ended by /EX.
std::string mail_input(const std::string& subject, const std::string& text) {
  std::string in = one_line(subject, subject_max) + "\n";
  std::string t = text;
  t.erase(std::remove(t.begin(), t.end(), '\r'), t.end());
  t.erase(std::remove(t.begin(), t.end(), '\x1a'), t.end());
  for (std::size_t at = 0; at < t.size();) {
    std::size_t end = t.find('\n', at);
    if (end == std::string::npos) end = t.size();
    std::string line = t.substr(at, end - at);
    if (!strncasecmp(line.c_str(), "/EX", 3)) line = " " + line;   // not an end marker
    in += line + "\n";
    at = end + 1;
  }
  return in + "/EX\n";
}

void do_send(const web_session& w, const web_request& r, web_response& out) {
  std::string kind = web_field(r.body, "kind") == "SB" ? "SB" : "SP";
  std::string to = word(web_field(r.body, "to"), 8), at = word(web_field(r.body, "at"), 39);
  std::string line = kind + " " + to + (at.empty() ? "" : " @ " + at);
  std::string input = mail_input(web_field(r.body, "subject"), web_field(r.body, "text"));
  send_page(w, out, run(line, &input));
}

void do_reply(const web_session& w, const web_request& r, web_response& out) {
  std::string board = word(web_field(r.body, "b"), 17), n = word(web_field(r.body, "n"), 5);
  run("READ " + board + " " + n);   // REPLY answers the mail last read
  std::string input = mail_input("", web_field(r.body, "text"));
  out.body = page(&w, "Reply", pre(run("REPLY", &input)));
}

void do_erase(const web_session& w, const web_request& r, web_response& out) {
  std::string board = word(web_field(r.body, "b"), 17), n = word(web_field(r.body, "n"), 5);
  out.body = page(&w, "Erase", pre(run("ERASE " + board + " " + n)));
}

void settings_page(const web_session& w, const web_request& r, web_response& out) {
  std::string result;
  if (r.method == "POST") result = run("ALTER " + one_line(web_field(r.body, "setting"), 70));
  out.body = page(&w, "Settings",
                  (result.empty() ? "" : pre(result)) + pre(run("ALTER")) +
                      form(w, "/settings", "<label>ALTER <input name=\"setting\" size=\"40\"></label> ", "Change"));
}

// The logs the sysop may follow, by name: no path comes from the URL.
const char* log_file(const std::string& name) {
  static const std::map<std::string, const char*> logs = {
      {"syslog", "trace/syslog.vrn"}, {"cmdlog", "trace/cmdlog.vrn"}, {"pwlog", "trace/pwlog.vrn"},
      {"sfhold", "trace/sfhold.vrn"}, {"rejlog", "trace/rejlog.vrn"}};
  auto it = logs.find(name);
  return it == logs.end() ? nullptr : it->second;
}

void sysop_page(const web_session& w, const web_request& r, web_response& out) {
  std::string result;
  if (r.method == "POST") result = run(one_line(web_field(r.body, "command"), cmd_text_max));
  std::string logs;
  for (const char* name : {"syslog", "cmdlog", "pwlog", "sfhold", "rejlog"})
    logs += std::string("<a href=\"/sysop/log?f=") + name + "\">" + name + "</a> ";
  out.body = page(&w, "Sysop",
                  (result.empty() ? "" : "<h2>Result</h2>" + pre(result)) +
                      form(w, "/sysop", "<label>Command <input name=\"command\" id=\"command\" size=\"50\"></label> ",
                           "Run") +
                      "<p>Logs: " + logs + "</p><h2>Status</h2>" + pre(run("STATUS")) + "<h2>Tasks</h2>" +
                      pre(run("PS")) + "<h2>Forwarding</h2>" + pre(run("STATUS FORWARD")) + "<h2>Users</h2>" +
                      pre(run("USERS")));
}

void log_page(const web_session& w, const web_request& r, web_response& out) {
  std::string name = web_field(r.query, "f");
  const char* file = log_file(name);
  if (!file) {
    out.status = 404;
    out.body = page(&w, "No such log", "");
    return;
  }
  std::string text = file_text(file);
  if (text.size() > 20000) text = text.substr(text.size() - 20000);
  out.body = page(&w, "Log " + name,
                  "<pre id=\"log\" data-stream=\"/sysop/stream?f=" + html_escape(name) + "\">" + html_escape(text) +
                      "</pre><script src=\"/app.js\"></script>");
}

// Server-sent events: every new line of the log as one event.
void log_stream(const web_request& r, web_response& out) {
  const char* file = log_file(web_field(r.query, "f"));
  if (!file) {
    out.status = 404;
    return;
  }
  out.stream = true;
  out.type = "text/event-stream";
  web_start_stream(out);
  struct stat st;
  long long offset = stat(file, &st) == 0 ? st.st_size : 0;
  std::string partial;
  while (!shutdown_request) {
    if (stat(file, &st) == 0 && st.st_size < offset) offset = 0;   // the log was swapped
    if (stat(file, &st) == 0 && st.st_size > offset) {
      if (FILE* f = s_fopen(file, "srb")) {
        std::fseek(f, static_cast<long>(offset), SEEK_SET);
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
          partial.append(buffer, n);
          offset += static_cast<long long>(n);
        }
        s_fclose(f);
      }
      std::string events;
      for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1))
        events += "data: " + one_line(partial.substr(0, nl), 400) + "\n\n";
      if (!events.empty() && !web_write(events)) return;
    } else if (!web_write(": keep-alive\n\n")) {
      return;
    }
    if (!t_delay(stream_step_ms)) return;
  }
}

const char* const app_js =
    "var log=document.getElementById('log');\n"
    "if(log&&window.EventSource){var es=new EventSource(log.dataset.stream);\n"
    "es.onmessage=function(e){log.textContent+=e.data+'\\n';window.scrollTo(0,document.body.scrollHeight);};}\n";

}  // namespace

std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (c < ' ' && c != '\n' && c != '\t') out += ' ';
        else out += static_cast<char>(c);
    }
  }
  return out;
}

std::string web_field(const std::string& form, const char* name) {
  std::string key = std::string(name) + "=";
  for (std::size_t at = 0; at <= form.size();) {
    std::size_t end = form.find('&', at);
    if (end == std::string::npos) end = form.size();
    if (!form.compare(at, key.size(), key)) {
      std::string v;
      for (std::size_t i = at + key.size(); i < end; i++) {
        char c = form[i];
        if (c == '+') {
          v += ' ';
        } else if (c == '%' && i + 2 < end && std::isxdigit(static_cast<unsigned char>(form[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(form[i + 2]))) {
          v += static_cast<char>(std::stoi(form.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          v += c;
        }
      }
      return v;
    }
    at = end + 1;
  }
  return "";
}

void web_handle(const web_request& r, web_response& out) {
  t_setfunc("web_handle");
  if (r.path == "/app.js") {
    out.type = "text/javascript";
    out.body = app_js;
    return;
  }
  web_session* w = session_of(r);
  bool post = r.method == "POST";
  if (post && (!w || web_field(r.body, "csrf") != w->csrf || w->csrf.empty())) {
    out.status = 403;
    out.type = "text/plain";
    out.body = "The form has expired or did not come from this mailbox; reload the page.\n";
    return;
  }
  if (r.path == "/login" && post) return do_login(r, w, out);
  if (!w || w->call.empty()) {
    // only the pages themselves lead to the login (a browser's request for
    // an icon must not replace the login form's session)
    static const char* const pages[] = {"/", "/login", "/board", "/read", "/send", "/settings", "/sysop"};
    for (const char* p : pages)
      if (r.path == p) return w ? login_page_again(*w, out) : login_page(out, "");
    out.status = 404;
    out.type = "text/plain";
    out.body = "Not found\n";
    return;
  }
  become(*w, r);
  if (r.path == "/logout" && post) {
    sessions.erase(cookie_value(r.cookie, "vn_session"));
    out.cookie = session_cookie("", 0);
    return redirect(out, "/");
  }
  if (r.path == "/") return boards_page(*w, out);
  if (r.path == "/board") return board_page(*w, r, out);
  if (r.path == "/read") return read_page(*w, r, out);
  if (r.path == "/send") return post ? do_send(*w, r, out) : send_page(*w, out, "");
  if (r.path == "/reply" && post) return do_reply(*w, r, out);
  if (r.path == "/erase" && post) return do_erase(*w, r, out);
  if (r.path == "/settings") return settings_page(*w, r, out);
  if (w->sysop && r.path == "/sysop") return sysop_page(*w, r, out);
  if (w->sysop && r.path == "/sysop/log") return log_page(*w, r, out);
  if (w->sysop && r.path == "/sysop/stream") return log_stream(r, out);
  out.status = 404;
  out.body = page(w, "Not found", "<p>This page does not exist.</p>");
}
