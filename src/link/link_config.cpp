// link.vrn: reading the sections of the backend configuration and writing
// the commented default file when it is missing.
#include "link/link_config.h"
#include <cctype>
#include <cstdio>
#include <map>
#include "util/files.h"
#include "util/strings.h"
#include "kernel/files.h"
#include "kernel/trace.h"
#include "link/agw.h"

namespace {

// Parsed configuration lines are kept here under their lower-case section name, in file order.
// link_config_load empties and refills the map, and link_config_section returns references into
// it, so a load has to come before the first lookup, and a reference obtained earlier is invalid
// after a reload. A missing file is first written with the defaults and then read back through the
// same parser, so both cases give their settings by one path.
std::map<std::string, std::vector<std::string>> sections;

const char* const file_header =
    "; link.vrn: the link backends of the mailbox, read at start-up.\n"
    "; Sections begin with [name]; lines are \"key = value\" (the '=' may be left\n"
    "; out); ';' begins a comment. Every backend that is configured and reachable\n"
    "; is used at the same time.\n"
    ";\n";

const char* const tcp_default_section =
    "[tcp]\n"
    "; The TCP way in for users and partner mailboxes. A TCP connection carries\n"
    "; no callsign: the caller logs in with callsign and TTY password first\n"
    "; (\"login:\", \"password:\"; a callsign without a TTY password cannot log in).\n"
    ";\n"
    "; listen = <address> <port> [telnet|raw]\n"
    ";   address 127.0.0.1 or ::1: this machine only; 0.0.0.0: every IPv4\n"
    ";   address; ::: every IPv6 address. Several listen lines may be given.\n"
    ";   telnet: option negotiation is refused and removed, 0xFF is doubled;\n"
    ";   raw: every byte passes unchanged.\n"
    "listen = 127.0.0.1 6300 telnet\n"
    ";\n"
    "; partner = <callsign> <host> <port> [telnet|raw]\n"
    ";   outgoing connections to a partner mailbox reached over TCP, e.g.\n"
    "; partner = DB0ABC db0abc.example.net 6300 telnet\n"
    ";\n"
    "; login = <callsign> \"<prompt>\" <answer>\n"
    ";   the partner's login, one line per prompt in the order it asks: wait\n"
    ";   for the prompt (case ignored), then send the answer and CR. $call is our\n"
    ";   callsign, $password the partner's password from fwdpass.vrn, a file of\n"
    ";   \"<callsign> <password>\" lines that only the mailbox's user may read\n"
    ";   (chmod 600; otherwise it is not used). e.g.\n"
    "; login = DB0ABC \"Callsign :\" $call\n"
    "; login = DB0ABC \"Password :\" $password\n"
    ";\n"
    "; logintimeout = <seconds>s or <minutes>: a TCP caller that has not logged\n"
    ";   in by then is disconnected (up to 60 minutes)\n"
    "logintimeout = 30s\n"
    ";\n"
    "; pendinglogins = <n>: at most n callers from one address may be at the\n"
    ";   login at once; a further one is told so and disconnected (1 to 70)\n"
    "pendinglogins = 4\n"
    "\n";

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 can have, hence the
  // cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The comment is cut before the blanks are stripped, so blanks in front of the ';' go too. A ';'
// inside quotes also starts a comment, so no value or prompt can contain one.
std::string trimmed(const char* line) {
  std::string s(line);
  std::size_t semicolon = s.find(';');
  if (semicolon != std::string::npos) s.erase(semicolon);
  std::size_t b = s.find_first_not_of(" \t\r");
  // Blank and comment-only lines end here; substr would throw with npos as its start.
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// A failure is only traced; the caller notices it when its second open fails.
void write_defaults(const char* path) {
  FILE* f = s_fopen(path, "sw");
  if (!f) {
    trace(trace_serious, "link_config", "cannot create %s", path);
    return;
  }
  std::string text = link_config_defaults();
  std::fputs(text.c_str(), f);
  s_fclose(f);
}

}  // namespace

// The web interface (web/web.h) reads this section; it lives here with the
// other ways in.
const char* const web_default_section =
    "\n[web]\n"
    "; The web interface for users and the sysop: listen = <address> <port>,\n"
    "; or listen = off. Keep it on 127.0.0.1 and put a reverse proxy with TLS\n"
    "; in front of it to reach it from elsewhere.\n"
    "listen = 127.0.0.1 8080\n";

std::string link_config_defaults() {
  std::string text = file_header;
  text += tcp_default_section;
  text += agw_default_section;
  text += web_default_section;
  return text;
}

void link_config_load(const char* path) {
  sections.clear();
  FILE* f = s_fopen(path, "sr");
  if (!f) {
    write_defaults(path);
    f = s_fopen(path, "sr");
    // The map is already empty here, so every lookup then yields an empty list.
    if (!f) return;
  }
  char line[link_config_line_max + 1];
  std::string current;
  int n;
  while ((n = readline_bounded(f, line, sizeof line)) >= 0) {
    std::string s = trimmed(line);
    if (s.empty()) continue;
    // "[TCP]" has 5 characters, so substr(1, 3) gives "TCP", stored as "tcp". Blanks inside the
    // brackets stay part of the name. "[]" leaves current empty, and the lines after it count as
    // outside a section.
    if (s.front() == '[' && s.back() == ']') {
      current = lower(s.substr(1, s.size() - 2));
      // Creates the entry even if no lines follow; a repeated header keeps the earlier lines and
      // later ones are appended.
      sections[current];
      continue;
    }
    if (current.empty()) {
      trace(trace_serious, "link_config", "%s: line outside a section: %.40s", path, s.c_str());
      continue;
    }
    sections[current].push_back(s);
  }
  s_fclose(f);
}

const std::vector<std::string>& link_config_section(const char* name) {
  // Static, because the function returns a reference that must outlive the call.
  static const std::vector<std::string> none;
  auto it = sections.find(lower(name));
  return it == sections.end() ? none : it->second;
}
