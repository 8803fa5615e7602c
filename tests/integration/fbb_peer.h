// Test support: an independent FBB-protocol mailbox (Debian's LinFBB) run as
// a black box on the loopback with the shared fbb-peer tool: the mailbox
// N0FBB with the telnet user N0ABC (password "userpw") and the partner BBS
// N0XYZ (password "xyzpw"), which it calls on partnerport with the login
// N0FBB / "fbbpw". Its console port is fixed: one peer at a time on the
// machine, so each peer holds a lock file for its whole life (test runs of
// several worktrees side by side wait for each other). Also the home of our
// mailbox N0XYZ that partners it.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <string>
#include "integration/line_client.h"
#include "integration/ports.h"
#include "integration/process.h"

struct fbb_peer {
  std::string dir, script;
  int port = 0;
  static constexpr int console_port = 3286;
  bool started = false;
  int lock = -1;

  fbb_peer() {
    lock = open("/tmp/varnuma-fbb-peer.lock", O_RDWR | O_CREAT, 0666);
    if (lock >= 0) flock(lock, LOCK_EX);
    const char* env = std::getenv("VARNUMA_FBBPEER");
    for (std::string s : {std::string(env ? env : ""),
                          std::string(VARNUMA_SOURCE_DIR) + "/../shared/tools/fbb-peer/fbbpeer.sh",
                          std::string("/work/shared/tools/fbb-peer/fbbpeer.sh")})
      if (!s.empty() && access(s.c_str(), X_OK) == 0) {
        script = s;
        break;
      }
    char pattern[] = "/tmp/vn_fbb_XXXXXX";
    if (mkdtemp(pattern)) dir = pattern;
  }
  ~fbb_peer() {
    if (started) run("stop '" + dir + "'");
    if (!dir.empty() && !std::getenv("VARNUMA_KEEP")) std::system(("rm -rf '" + dir + "'").c_str());
    if (lock >= 0) close(lock);   // releases the lock
  }
  bool run(const std::string& args, const std::string& input = "") const {
    std::string cmd = "'" + script + "' " + args + " >> '" + dir + "/peer.log' 2>&1";
    if (!input.empty()) cmd = "printf '%s' '" + input + "' | " + cmd;
    return std::system(cmd.c_str()) == 0;
  }
  // Installs and starts the peer with its two users.
  bool start(int telnet_port, int partner_port) {
    port = telnet_port;
    if (script.empty() || dir.empty()) return false;
    // a peer of a run that does not take the lock yet: wait until it is gone
    for (int i = 0; i < 3000 && !port_free(console_port); i++) usleep(100000);
    if (!run("setup '" + dir + "' " + std::to_string(telnet_port) + " " + std::to_string(partner_port))) return false;
    bool up = run("start '" + dir + "'");
    started = true;   // stopped in any case: a daemon that came up late is still running
    return up && run("users '" + dir + "'");
  }
  std::string log() const {
    std::string all;
    for (const char* f : {"/peer.log", "/xfbbd.out"}) {
      if (FILE* in = std::fopen((dir + f).c_str(), "rb")) {
        char b[65536];
        std::size_t n;
        while ((n = std::fread(b, 1, sizeof b, in)) > 0) all.append(b, n);
        std::fclose(in);
      }
    }
    return all.size() > 20000 ? all.substr(all.size() - 20000) : all;
  }
  // The user N0ABC logs in on the telnet port.
  bool user(line_client& c) const {
    return c.open_tcp(port) && c.expect("Callsign : ") && c.command("N0ABC", "Password : ") &&
           c.command("userpw", "(H for help) >");
  }
  // N0ABC sends a mail: the command ("SP N0LOC @ N0XYZ"), title and text lines.
  static bool mail(line_client& c, const std::string& command, const std::string& title, const std::string& text) {
    if (!c.command(command, "this message") || !c.command(title, "/EX on a blank line")) return false;
    std::string raw;
    for (char ch : text) raw += ch == '\n' ? '\r' : ch;
    c.got.clear();
    return c.send_raw(raw) && c.send("/EX") && c.expect("(H for help) >", 30000);
  }
};

// The mailbox N0XYZ with its sysop N0SYS, the partner trace, and link.vrn.
inline void n0xyz_home(mailbox_process& box, const std::string& link) {
  box.set_init("boxaddress N0XYZ.USA.NOAM\nsysopcall N0SYS\nmycall N0XYZ\ntracelevel 0\nfwdtrace 1\n");
  std::ofstream(box.home + "/link.vrn") << link;
}

// Our mailbox with the TCP way in on port (telnet), the partner N0FBB
// reached over TCP with its login, and the forward file.
inline void linfbb_partner_home(mailbox_process& box, int port, int fbb_port) {
  n0xyz_home(box, "[tcp]\nlisten = 127.0.0.1 " + std::to_string(port) + " telnet\n" + "partner = N0FBB 127.0.0.1 " +
                   std::to_string(fbb_port) + " telnet\n" +
                   "login = N0FBB \"Callsign :\" $call\nlogin = N0FBB \"Password :\" $password\n");
  std::ofstream(box.home + "/fwdpass.vrn") << "N0FBB xyzpw\n";
  chmod((box.home + "/fwdpass.vrn").c_str(), 0600);
  std::ofstream(box.home + "/fwd.vrn") << "N0FBB AAAAAAAAAAAAAAAAAAAAAAAA N0FBB\n     N0ABC\n";
}
