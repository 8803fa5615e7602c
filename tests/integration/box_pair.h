// Test support: two real mailboxes, DB0AAA and DB0BBB, in fresh homes,
// paired as forward partners over loopback TCP the way two sysops pair them:
//   - link.vrn: each listens on its own port (raw) and names the other as
//     `partner` with its login: the prompts "login:" and "password:" of the
//     other's TCP way in, answered with $call and $password;
//   - fwdpass.vrn (mode 0600): the TTY password it logs in with at the other;
//   - fwd.vrn: the other as partner in all hours ("A" x 24) for its callsign
//     and the area WW, with `options` (-U: an FBB session ends as soon as
//     neither side has mail, instead of waiting minutes for more) and -D
//     (no call at once when a mail is queued: the test starts sessions with
//     forward()) unless `immediate` is set;
//   - the other's callsign has that TTY password (SETUSER ... TTYPW) and the
//     S&F password `sfpw` of type MD5 (SETUSER ... PW, ... SFPWTYPE MD5):
//     both sides hold the same one unless a test changes `sfpw` on one side;
//   - the user DL1AAA at home on DB0AAA, DL1BBB on DB0BBB (TTY password
//     `user_password`; English texts for them and the sysop); fwdtrace 1 (trace/t_<call>.vrn); no cron job
//     "forward", so that only the test starts sessions.
// Usage:
//   box_pair pair;                                // pair.b.sfpw = "x": a wrong one
//   ASSERT_TRUE(pair.start()) << pair.log();
//   line_client u;
//   ASSERT_TRUE(pair.login(pair.a, u)) << u.got;  // DL1AAA at DB0AAA
//   ASSERT_TRUE(box_pair::send(u, "SP DL1BBB @ DB0BBB Hello", "Text\n")) << u.got;
//   ASSERT_TRUE(pair.forward(pair.a)) << pair.log();   // "SF DB0BBB" at A
//   ASSERT_TRUE(pair.wait_settled()) << pair.log();    // queues empty, sessions ended
// prepare() and launch() are start() in two steps, for tests that change the
// homes' files in between (call_via: a relay between the two, tcp_relay.h);
// a.console is the sysop's session at A's socket.
#pragma once
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "integration/line_client.h"
#include "integration/ports.h"
#include "integration/process.h"

struct box_side {
  const char* call;
  const char* address;
  const char* user;          // a user at home here
  std::string sfpw = "sf7pass";   // the S&F password held for the other side
  std::string ttypw;         // the TTY password the other side logs in with here
  int port = 0;              // TCP way in
  mailbox_process box;
  line_client console;       // the sysop's session, open after launch()

  box_side(const char* c, const char* a, const char* u, const char* pw) : call(c), address(a), user(u), ttypw(pw) {}

  std::string file(const std::string& relative) const { return box.file(relative); }
  void write(const std::string& relative, const std::string& text) const {
    std::ofstream(box.home + "/" + relative, std::ios::binary) << text;
  }
  // Lines of the queue files fwd/u_, i_, m_ for partner that still wait.
  int queued(const char* partner) const {
    int n = 0;
    for (const char* kind : {"u_", "i_", "m_"}) {
      std::string name = std::string("fwd/") + kind + partner + ".vrn";
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string text = file(name);
      for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at && text[at] != ' ') n++;
        at = end + 1;
      }
    }
    return n;
  }
  // The sizes of the FBB fragment files (fwd/fbb/*.lhb) of a receiving side.
  std::vector<std::uintmax_t> fragments() const {
    std::vector<std::uintmax_t> sizes;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(box.home + "/fwd/fbb", ec))
      if (e.path().extension() == ".lhb") sizes.push_back(e.file_size());
    return sizes;
  }
  // The mail files of a directory of the home (without list.vrn).
  std::vector<std::string> mails(const std::string& dir) const {
    std::vector<std::string> all;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(box.home + "/" + dir, ec)) {
      if (e.path().filename() == "list.vrn" || !e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      all.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }
};

struct box_pair {
  static constexpr const char* user_password = "userpw";
  box_side a{"DB0AAA", "DB0AAA.#MN.USA.NOAM", "DL1AAA", "aaapw1"};
  box_side b{"DB0BBB", "DB0BBB.#CA.USA.NOAM", "DL1BBB", "bbbpw1"};
  bool immediate = false;   // a queued mail starts a session at once (after a first session)
  std::string options = "-U";   // partner options on both sides (-U: a session ends when nothing is left)

  box_side& other(const box_side& s) { return &s == &a ? b : a; }

  // Writes both homes.
  bool prepare() {
    std::vector<int> ports = free_ports(2);
    if (ports.size() != 2) return false;
    a.port = ports[0];
    b.port = ports[1];
    for (box_side* s : {&a, &b}) {
      box_side& o = other(*s);
      std::string init = s->file("init.vrn");
      for (const char* key : {"boxaddress ", "sysopcall ", "mycall ", "tracelevel ", "fwdtrace "}) {
        std::size_t at = init.find(std::string("\n") + key);
        if (at != std::string::npos) init.erase(at + 1, init.find('\n', at + 1) - at);
      }
      init += std::string("boxaddress ") + s->address + "\nsysopcall DL9SYS\nmycall " + s->call +
              "\ntracelevel 0\nfwdtrace 1\n";
      s->write("init.vrn", init);
      call_via(*s, o.port);
      s->write("fwdpass.vrn", std::string(o.call) + " " + o.ttypw + "\n");
      if (chmod((s->box.home + "/fwdpass.vrn").c_str(), 0600) != 0) return false;
      s->write("fwd.vrn", std::string(o.call) + " AAAAAAAAAAAAAAAAAAAAAAAA " + o.call + "\n     " + o.call + " WW " +
                              options + (immediate ? "" : " -D") + "\n");
      std::string cron = s->file("crontab.vrn"), kept;
      for (std::size_t at = 0; at < cron.size();) {
        std::size_t end = cron.find('\n', at);
        if (end == std::string::npos) end = cron.size();
        std::string line = cron.substr(at, end - at);
        if (line.find(" forward") == std::string::npos || line[0] == ';') kept += line + "\n";
        at = end + 1;
      }
      s->write("crontab.vrn", kept);
    }
    return true;
  }

  // Side s calls the other on port (a relay in between); before launch().
  void call_via(box_side& s, int port) {
    const char* o = other(s).call;
    s.write("link.vrn", "[tcp]\nlisten = 127.0.0.1 " + std::to_string(s.port) + " raw\npartner = " + o +
                            " 127.0.0.1 " + std::to_string(port) + " raw\nlogin = " + o + " \"login:\" $call\nlogin = " +
                            o + " \"password:\" $password\n");
  }

  // Starts both mailboxes and gives them their users and partner passwords.
  bool launch() {
    for (box_side* s : {&a, &b}) s->box.start();
    for (box_side* s : {&a, &b}) {
      box_side& o = other(*s);
      if (!s->console.open_sysop_console(s->box.home)) return false;
      std::string u = s->user, p = o.call;
      for (const std::string& line :
           {"SETUSER " + u + " TTYPW " + user_password, "SETUSER " + u + " FORWARD " + s->call,
            "SETUSER " + u + " SPEECH GB",
            "SETUSER " + p + " TTYPW " + s->ttypw, "SETUSER " + p + " PW " + s->sfpw,
            "SETUSER " + p + " SFPWTYPE MD5", std::string("ALTER SPEECH GB")})
        if (!s->console.command(line)) return false;
    }
    return true;
  }

  bool start() { return prepare() && launch(); }

  // The user of side s (or another with a TTY password there) at the prompt.
  bool login(box_side& s, line_client& c, const char* call = nullptr, const char* password = user_password) {
    return tcp_login(c, s.port, call ? call : s.user, password, "Tester", s.call);
  }

  // A mail typed by a logged-in user: the send command with its subject
  // ("SP DL1BBB @ DB0BBB Hello", "SB ALL @ WW News") and the text lines.
  static bool send(line_client& c, const std::string& command, const std::string& text) {
    return c.command(command, "Ctrl-Z") && c.text(text + "/EX\n") && c.got.find("stored") != std::string::npos;
  }

  // The sysop of side s starts a session to the other (SF).
  bool forward(box_side& s) {
    return s.console.command(std::string("SF ") + other(s).call, "started.") &&
           s.console.got.find("not started") == std::string::npos;
  }

  // A forward session with the other side runs at s (its task in PS).
  bool in_session(box_side& s) {
    if (!s.console.command("PS")) return true;
    return s.console.got.find(std::string("s ") + other(s).call + " ") != std::string::npos;
  }

  // Both queues empty and the sessions ended within ms.
  bool wait_settled(int ms = 60000) {
    return wait_for([&] { return a.queued(b.call) == 0 && b.queued(a.call) == 0 && !in_session(a) && !in_session(b); },
                    ms);
  }

  // Both outputs and forward traces, for failure messages.
  std::string log() const {
    std::string all;
    for (const box_side* s : {&a, &b}) {
      std::string t = s->file(std::string("trace/t_") + (s == &a ? "db0bbb" : "db0aaa") + ".vrn");
      if (t.size() > 12000) t = "..." + t.substr(t.size() - 12000);
      all += std::string("---- ") + s->call + " output\n" + s->box.output() + "---- " + s->call + " forward trace\n" + t;
    }
    return all;
  }
};
