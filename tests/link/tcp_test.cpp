// The TCP way in and out: password login first (typed ahead, LF-alone line
// ends, failures), the session's way in and peer, every byte value both ways
// raw and telnet, telnet negotiation refused, hostile input (garbage, NUL, a
// line of 1 MB), the login time-out, IPv6, outgoing partner connections and
// the orderly disconnect.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "kernel/clock.h"
#include "kernel/task.h"
#include "link/hooks.h"
#include "link/link.h"
#include "link/link_int.h"
#include "link/tcp.h"
#include "link/terminal.h"
#include "link_fixture.h"
#include "tcp_support.h"

namespace {

// The modes share one loop. Echo answers each line, binary first trades 256 raw bytes and then
// falls into the echo loop, and count swallows lines until "end".
enum class user_mode { echo, binary, count };
// Read by tcp_user once a session runs, so a test sets it before its client connects.
user_mode mode;

struct seen_t {
  std::string text, peer, via;
  int started = 0;
  long lines = 0, chars = 0;
};
// Filled in by tcp_user and read by the test body. SetUp empties it, so started == 0 at the end of
// a test means that no login got as far as a session.
seen_t seen;

// Installed as link_hooks.user_task, so it runs once a login has succeeded. Returning from it ends
// the session, which is why clients can send "bye" and then wait for the connection to close.
void tcp_user(char* text) {
  seen.started++;
  seen.text = text;
  seen.peer = current_session->peer;
  seen.via = current_session->via;
  char line[81];
  if (mode == user_mode::binary) {
    std::string bytes;
    // All 256 bytes are collected before the first one goes back. They are read with getch, as
    // readline would take CR as the end of a line instead of handing it over.
    for (int i = 0; i < 256; i++) bytes.push_back(static_cast<char>(getch()));
    for (char c : bytes) putbyte(static_cast<unsigned char>(c));
    putflush();
  }
  for (;;) {
    // Takes at most 80 characters, which leaves room for the final NUL in the 81 bytes. Flag 1
    // leaves off the line end, so the comparisons below need no newline.
    readline(line, 80, 1);
    if (!std::strcmp(line, "bye")) break;
    // "end" is not counted but falls through to the echo. The client that sees "echo:end"
    // therefore knows that the lines before it have been read.
    if (mode == user_mode::count && std::strcmp(line, "end")) {
      seen.lines++;
      seen.chars += static_cast<long>(std::strlen(line));
      continue;
    }
    putf("echo:%s\n", line);
  }
  putf("73\n");
}

std::string all_bytes() {
  std::string s;
  for (int c = 0; c < 256; c++) s.push_back(static_cast<char>(c));
  return s;
}

// Doubles 0xFF as telnet demands, so the 256 byte values become 257 bytes. It does not use
// telnet_codec, so a mistake there cannot slip into the expected value as well.
std::string telnet_escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    out.push_back(c);
    if (static_cast<unsigned char>(c) == 0xFF) out.push_back(c);
  }
  return out;
}

}  // namespace

class Tcp : public LinkHome {
 protected:
  void SetUp() override {
    LinkHome::SetUp();
    // Takes the loopback backend of LinkHome out again, which leaves the connections to the TCP
    // driver that the test registers.
    driver_unregister(&lb);
    seen = seen_t{};
    mode = user_mode::echo;
    link_hooks.tcp_login = stub_login;
    link_hooks.user_task = tcp_user;
  }
  void TearDown() override {
    // The driver was registered by its bare pointer, so it must be unregistered before reset()
    // destroys it. The pointer is null when a test has already done both itself.
    if (tcp) driver_unregister(tcp.get());
    tcp.reset();
    LinkHome::TearDown();
  }
  // A backend listening on a free port of the given address.
  bool start(const char* address = "127.0.0.1", bool telnet = false,
             std::vector<tcp_partner_config> partners = {}) {
    tcp_config cfg;
    // Port 0 lets the system pick a free port. bound_port(0) below then asks for the real number
    // of the first listener.
    cfg.listens.push_back(tcp_listen_config{address, 0, telnet});
    cfg.partners = partners;
    // The assignment destroys a driver left from an earlier call, so a test that calls start()
    // twice has to unregister the old one first.
    tcp = tcp_create(cfg);
    driver_register(tcp.get());
    port = tcp->bound_port(0);
    // False means that the address could not be bound; the IPv6 test uses this to skip itself.
    return port > 0;
  }
  std::unique_ptr<tcp_driver> tcp;
  int port = 0;
};

TEST_F(Tcp, TypedAheadLoginThenTheSessionAndAnOrderlyEnd) {
  ASSERT_TRUE(start());
  bool ended = false;
  std::string got;
  with_logind([&] {
    tcp_client c;
    ASSERT_TRUE(c.open(port));
    c.send("dl1abc\r\nsecret\r\nhello\r\nbye\r\n");   // without waiting for the prompts
    ended = c.wait_closed();
    // The client lives only inside the lambda, so what it received is copied out for the checks
    // below.
    got = c.received;
  });
  EXPECT_TRUE(ended);
  // The exact comparison covers more than the greeting. Callsign and password are not echoed, "\n"
  // leaves as CR, and the LF after each CR makes no empty line, which would show as "echo:\r".
  EXPECT_EQ(got, "login: password: echo:hello\r73\r");
  EXPECT_EQ(seen.text, "DL1ABC TCP/IP");
  // rfind with position 0 tests for a prefix. The client's own port is chosen by the system, so
  // only the address in front of it can be compared.
  EXPECT_EQ(seen.peer.rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(seen.via, "TCP/IP");
}

TEST_F(Tcp, LinesEndedByLfAloneAreRead) {
  ASSERT_TRUE(start());
  bool echoed = false;
  with_logind([&] {
    tcp_client c;
    ASSERT_TRUE(c.open(port));
    c.send("dl1abc\nsecret\nhello\n\nbye\n");
    // Of the two LFs after "hello" the first ends that line and the second is an empty line, hence
    // the bare "echo:\r".
    echoed = c.wait_text("echo:hello\recho:\r73\r");
  });
  EXPECT_TRUE(echoed);
}

TEST_F(Tcp, ThreeFailedLoginsDisconnect) {
  ASSERT_TRUE(start());
  std::string got;
  bool closed = false;
  with_logind([&] {
    tcp_client c;
    ASSERT_TRUE(c.open(port));
    // The last try is the right password with one character more, so it also checks that the
    // password is compared to its end.
    c.send("dl4tzv\rkgzry\rpw9ksm\rniwea\rer3zox\rxcpiqp6\r");
    closed = c.wait_closed();
    got = c.received;
  });
  EXPECT_TRUE(closed);
  EXPECT_EQ(seen.started, 0);
  int failures = 0;
  for (std::size_t p = got.find("login incorrect"); p != std::string::npos;
       p = got.find("login incorrect", p + 1))
    failures++;
  EXPECT_EQ(failures, 3);
}

TEST_F(Tcp, EveryByteValuePassesBothWaysRawAndTelnet) {
  for (bool telnet : {false, true}) {
    // On the second pass the raw driver is still registered, and start() is about to destroy it.
    if (tcp) driver_unregister(tcp.get());
    ASSERT_TRUE(start("127.0.0.1", telnet));
    mode = user_mode::binary;
    std::string got;
    with_logind([&] {
      tcp_client c;
      ASSERT_TRUE(c.open(port));
      c.send("dl1abc\rsecret\r");
      c.wait_text("password: ");
      std::string bytes = all_bytes();
      c.send(telnet ? telnet_escaped(bytes) : bytes);
      // Telnet doubles 0xFF in both directions, so 257 bytes are expected back there and 256 in
      // raw mode.
      std::string expected = telnet ? telnet_escaped(bytes) : bytes;
      c.wait_text(expected);
      // 10 is the length of "password: ". The returned bytes are expected directly behind that
      // prompt.
      got = c.received.substr(c.received.find("password: ") + 10, expected.size());
      c.send("bye\r");
      c.wait_closed();
    });
    SCOPED_TRACE(telnet ? "telnet" : "raw");
    EXPECT_EQ(got, telnet ? telnet_escaped(all_bytes()) : all_bytes());
  }
}

TEST_F(Tcp, TelnetOptionsAreRefusedAndRemoved) {
  ASSERT_TRUE(start("127.0.0.1", true));
  std::string got;
  with_logind([&] {
    tcp_client c;
    ASSERT_TRUE(c.open(port));
    // DO ECHO, WILL NAWS, a NAWS subnegotiation, NOP; a repeated offer
    // inside the callsign gets no second answer
    const char negotiation[] =
        "\xff\xfd\x01\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0\xff\xf1"
        "dl1\xff\xfb\x1f"
        "abc\r\nsecret\r\nhi\r\n";
    // The array holds a NUL within the subnegotiation, so the length is passed explicitly. The -1
    // leaves out the terminator of the literal.
    c.send(std::string(negotiation, sizeof negotiation - 1));
    c.wait_text("echo:hi\r");
    got = c.received;
  });
  EXPECT_NE(got.find("echo:hi\r\n"), std::string::npos);   // telnet line ends are CR LF
  EXPECT_NE(got.find("\xff\xfc\x01"), std::string::npos);   // WONT ECHO
  EXPECT_NE(got.find("\xff\xfe\x1f"), std::string::npos);   // DONT NAWS
  // First and last match at the same place means exactly one DONT NAWS, although WILL NAWS was
  // sent twice.
  EXPECT_EQ(got.find("\xff\xfe\x1f"), got.rfind("\xff\xfe\x1f"));
  // The second offer stood between "dl1" and "abc", so an intact callsign shows that commands are
  // cut out of the data without ending or splitting a line.
  EXPECT_EQ(seen.text, "DL1ABC TCP/IP");
}

TEST_F(Tcp, GarbageNulBytesAndAMegabyteLineAreReadSafely) {
  ASSERT_TRUE(start());
  mode = user_mode::count;
  bool alive = false;
  with_logind([&] {
    tcp_client c;
    ASSERT_TRUE(c.open(port));
    c.send("dl1abc\rsecret\r");
    c.send(std::string(1 << 20, 'x') + "\r");
    // CR and LF are left out because they would end the line; 254 byte values remain.
    std::string garbage;
    for (int b = 0; b < 256; b++)
      if (b != '\r' && b != '\n') garbage.push_back(static_cast<char>(b));
    c.send(garbage + "\rend\r");
    // Lines are handled in order, so this answer arrives only after the megabyte and the garbage
    // have been read.
    alive = c.wait_text("echo:end\r", 20000);
    c.send("bye\r");
    c.wait_closed();
  });
  EXPECT_TRUE(alive);
  // 1 MiB in lines of at most 80, then 253 bytes (the NUL is skipped)
  EXPECT_EQ(seen.lines, 13108 + 4);
  // 1048576 is 13107 lines of 80 and one of 16, and 253 is three of 80 and one of 13. The
  // character total shows that nothing was lost where lines were cut.
  EXPECT_EQ(seen.chars, (1L << 20) + 253);
}

TEST_F(Tcp, SilentPeerIsEndedByTheTimeout) {
  ASSERT_TRUE(start());
  bool closed = false;
  with_logind([&] {
    tcp_client c;
    ASSERT_TRUE(c.open(port));
    // The prompt shows that the login has begun. Only then may the clock jump, or the time spent
    // at the login would not include the shift.
    ASSERT_TRUE(c.wait_text("login: "));
    // Moves the clock one second past the limit instead of waiting for it.
    wallclock_shift(tcp_login_seconds + 1);
    test_killtime();
    closed = c.wait_closed();
  });
  EXPECT_TRUE(closed);
  EXPECT_EQ(seen.started, 0);
}

// One address holds only a few connections at the login: a further caller
// from it is told so and closed; other addresses and callers that have logged
// in are not counted.
TEST_F(Tcp, OneAddressHoldsOnlyAFewConnectionsAtTheLogin) {
  // The configuration is built here because start() has no parameter for pending_logins.
  tcp_config cfg;
  cfg.listens.push_back(tcp_listen_config{"127.0.0.1", 0, false});
  cfg.pending_logins = 2;
  tcp = tcp_create(cfg);
  driver_register(tcp.get());
  port = tcp->bound_port(0);
  with_logind([&] {
    tcp_client first, second, third, elsewhere, after_login;
    ASSERT_TRUE(first.open(port));
    // Each prompt is awaited before the next client connects, so both places are surely taken when
    // the third one calls.
    ASSERT_TRUE(first.wait_text("login: "));
    ASSERT_TRUE(second.open(port));
    ASSERT_TRUE(second.wait_text("login: "));
    ASSERT_TRUE(third.open(port));
    EXPECT_TRUE(third.wait_closed());
    EXPECT_EQ(third.received, "Too many logins from your address at once, please try again later.\r\n");
    ASSERT_TRUE(elsewhere.open(port, AF_INET, "127.0.0.2"));
    EXPECT_TRUE(elsewhere.wait_text("login: ")) << elsewhere.received;
    first.send("dl1abc\rsecret\r");   // logged in: no longer at the login
    ASSERT_TRUE(wait_for([] { return seen.started == 1; }));
    ASSERT_TRUE(after_login.open(port));
    EXPECT_TRUE(after_login.wait_text("login: ")) << after_login.received;
    first.send("bye\r");
    first.wait_closed();
  });
}

TEST_F(Tcp, Ipv6WayIn) {
  if (!start("::1")) GTEST_SKIP() << "no IPv6 on this machine";
  bool echoed = false;
  with_logind([&] {
    tcp_client c;
    ASSERT_TRUE(c.open(port, AF_INET6));
    c.send("dl1abc\r\nsecret\r\nhello\r\n");
    echoed = c.wait_text("echo:hello\r");
  });
  EXPECT_TRUE(echoed);
  // An IPv6 address contains colons itself, so it stands in brackets before the port.
  EXPECT_EQ(seen.peer.rfind("[::1]:", 0), 0u);
}

namespace {
// A partner mailbox: a listening socket of the test.
struct partner_socket {
  int fd = -1, port = 0;
  partner_socket() {
    // Non-blocking, so that accept returns -1 at once and wait_for can try again.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    // The bind asked for port 0, so the port actually given has to be read back.
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~partner_socket() { close(fd); }
};
}  // namespace

TEST_F(Tcp, OutgoingConnectionToAPartner) {
  for (const char* host : {"127.0.0.1", "localhost"}) {   // a name is resolved in the background
    partner_socket partner;
    ASSERT_TRUE(start("127.0.0.1", false, {{"DB0PAR", host, partner.port, false, {}}}));
    int result = -1;
    std::string line, got;
    bool closed = false;
    run_as_task(
        [&] {
          init_tnc();
          // The partner is configured as DB0PAR and still found with the SSID -3. The kernel
          // completes the connection from the listen queue, so the call can succeed before the
          // test accepts it.
          result = makeconn("DB0TST", "DB0PAR-3");
          if (result != 1) return;
          // From here on putf and readline of this task work on the connection.
          link_attach();
          tcp_client peer;
          ASSERT_TRUE(wait_for([&] { return (peer.fd = accept(partner.fd, nullptr, nullptr)) >= 0; }));
          // On Linux an accepted socket does not inherit O_NONBLOCK from the listening one.
          fcntl(peer.fd, F_SETFL, O_NONBLOCK);
          putf("[VARNUMA-1.03-$]\n");
          putflush();
          peer.wait_text("$]\r");
          got = peer.received;
          peer.send("OK\r");
          char buffer[81];
          readline(buffer, 80, 1);
          line = buffer;
          link_disconnect(1);
          closed = peer.wait_closed();
        },
        tf_session);
    SCOPED_TRACE(host);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(got, "[VARNUMA-1.03-$]\r");
    EXPECT_EQ(line, "OK");
    EXPECT_TRUE(closed);
    // The next pass starts a new driver with the port of a new partner socket, so this one has to
    // go completely.
    driver_unregister(tcp.get());
    tcp.reset();
  }
}

TEST_F(Tcp, UnreachablePartnerFails) {
  int dead_port;
  {
    // The socket closes at the end of this block, and a connection to its port is refused from
    // then on.
    partner_socket gone;   // a port that nobody listens on any more
    dead_port = gone.port;
  }
  ASSERT_TRUE(start("127.0.0.1", false, {{"DB0PAR", "127.0.0.1", dead_port, false, {}}}));
  // -1 tells a call that was never reached from one that returned 0.
  int result = -1, unknown = -1;
  run_as_task([&] {
    init_tnc();
    result = makeconn("DB0TST", "DB0PAR");
    unknown = makeconn("DB0TST", "DB0ZZZ");   // not a TCP partner
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(unknown, 0);
  // The failed attempt must not leave an entry behind in the driver.
  EXPECT_EQ(tcp->connection_count(), 0u);
}

TEST(TcpConfig, Lines) {
  // The rows show that "=" is optional, keywords may be in upper case, and ports must fit 1 to
  // 65535. A login time without a unit is in minutes, with "s" or "S" in seconds, up to 3600
  // seconds.
  struct row {
    const char* line;
    bool ok;
  } rows[] = {
      {"listen = 127.0.0.1 6300 telnet", true},
      {"listen :: 6300", true},
      {"LISTEN 0.0.0.0 6300 raw", true},
      {"listen 127.0.0.1 70000", false},
      {"listen 127.0.0.1", false},
      {"listen 127.0.0.1 6300 ssh", false},
      {"partner = DB0ABC db0abc.example.net 6300 raw", true},
      {"partner db0abc-2 10.0.0.1 6300", true},
      {"partner DB0ABC host 0", false},
      {"partner DB0/ABC host 6300", false},
      {"logintimeout = 5", true},
      {"logintimeout 0", false},
      {"logintimeout = 30s", true},
      {"logintimeout 3600S", true},
      {"logintimeout 3601s", false},
      {"logintimeout s", false},
      {"logintimeout 0s", false},
      {"pendinglogins = 4", true},
      {"pendinglogins 0", false},
      {"pendinglogins 71", false},
      {"frobnicate 1", false},
  };
  for (const auto& r : rows) {
    // A fresh configuration for each row, so no result depends on the lines before it.
    tcp_config cfg;
    EXPECT_EQ(tcp_config_line(r.line, cfg), r.ok) << r.line;
  }
  tcp_config cfg;
  tcp_config_line("listen = ::1 6301", cfg);
  tcp_config_line("partner db0abc-2 10.0.0.1 6300 raw", cfg);
  ASSERT_EQ(cfg.listens.size(), 1u);
  EXPECT_EQ(cfg.listens[0].address, "::1");
  EXPECT_EQ(cfg.listens[0].port, 6301);
  EXPECT_TRUE(cfg.listens[0].telnet);   // telnet unless raw is asked for
  ASSERT_EQ(cfg.partners.size(), 1u);
  // Callsigns are stored in upper case, however they were typed.
  EXPECT_EQ(cfg.partners[0].call, "DB0ABC-2");
  EXPECT_EQ(cfg.login_seconds, 30u);   // the defaults
  EXPECT_EQ(cfg.pending_logins, 4u);
  tcp_config_line("logintimeout 45s", cfg);
  EXPECT_EQ(cfg.login_seconds, 45u);
  tcp_config_line("logintimeout 2", cfg);   // minutes, as before
  EXPECT_EQ(cfg.login_seconds, 120u);
  EXPECT_FALSE(cfg.partners[0].telnet);
}

TEST(TcpConfig, PartnerLoginLines) {
  tcp_config cfg;
  ASSERT_TRUE(tcp_config_line("partner = N0FBB 127.0.0.1 6300 telnet", cfg));
  // The partner line has to come first, since a login line is added to an existing partner. The
  // callsign matches without regard to case, and the steps keep their order.
  ASSERT_TRUE(tcp_config_line("login = n0fbb \"Callsign :\" $call", cfg));
  ASSERT_TRUE(tcp_config_line("login N0FBB \"Password :\" $password", cfg));
  ASSERT_EQ(cfg.partners.size(), 1u);
  ASSERT_EQ(cfg.partners[0].login.size(), 2u);
  EXPECT_EQ(cfg.partners[0].login[0].expect, "Callsign :");
  // The answer is stored as the placeholder; the password itself is not looked up while the
  // configuration is read.
  EXPECT_EQ(cfg.partners[0].login[1].answer, "$password");
  // In turn: prompt without quotes, empty prompt, no answer, unknown partner, a word too many, no
  // callsign, and a quote that is never closed.
  for (const char* bad : {"login = N0FBB Callsign $call", "login = N0FBB \"\" $call", "login = N0FBB \"x\"",
                          "login = N0ZZZ \"x\" $call", "login = N0FBB \"x\" $call more", "login = \"x\" $call",
                          "login = N0FBB \"unended $call"})
    EXPECT_FALSE(tcp_config_line(bad, cfg)) << bad;
  EXPECT_EQ(cfg.partners[0].login.size(), 2u);
}

TEST_F(Tcp, PartnerLoginAnswersThePromptsFromThePasswordFile) {
  // The password contains a blank: all that follows the callsign belongs to it, up to the line
  // end. The lower-case callsign must still match DB0PAR.
  const std::string line = "db0par s3cret pw\n";
  // In the last row 199 characters of comment stand before "db0par". A reader that takes long
  // lines in pieces must not mistake the remainder for an entry.
  struct row {
    int mode;
    std::string lines;
    int result;
    const char* sent;
  } rows[] = {
      {0600, line, 1, "DB0TST\rs3cret pw\r"},
      {0644, line, 0, "DB0TST\r"},   // others may read the file: not used
      {0600, "", 0, "DB0TST\r"},     // no line for the partner
      // the rest of an over-long comment is no line of its own
      {0600, "; " + std::string(197, 'x') + line, 0, "DB0TST\r"},
  };
  for (const row& r : rows) {
    partner_socket partner;
    // The first prompt is written in lower case but arrives as "Callsign :", so case must not
    // matter when waiting for it.
    std::vector<login_step> steps = {{"callsign :", "$call"}, {"Password :", "$password"}};
    ASSERT_TRUE(start("127.0.0.1", false, {{"DB0PAR", "127.0.0.1", partner.port, false, steps}}));
    {
      FILE* f = std::fopen(partner_password_file, "w");
      std::fprintf(f, "; partners\nDB0XX other\n%s", r.lines.c_str());
      std::fclose(f);
      // Set on each pass, because rewriting an existing file keeps the mode that the row before
      // gave it.
      chmod(partner_password_file, static_cast<mode_t>(r.mode));
    }
    int result = -1;
    std::string got;
    run_as_task(
        [&] {
          init_tnc();
          if (makeconn("DB0TST", "DB0PAR") != 1) return;
          link_attach();
          tcp_client peer;
          ASSERT_TRUE(wait_for([&] { return (peer.fd = accept(partner.fd, nullptr, nullptr)) >= 0; }));
          fcntl(peer.fd, F_SETFL, O_NONBLOCK);
          peer.send("\r\nN0FBB BBS. TELNET Access\r\n\r\nCallsign : Password : ");   // typed ahead
          result = link_partner_login("DB0PAR", "DB0TST");
          // The first wait covers the callsign, which is sent in all rows. The second covers the
          // password and runs into its short limit in the rows where none may be sent.
          peer.wait_text("\r", 300);
          peer.wait_text("pw\r", 300);
          got = peer.received;
          link_disconnect(1);
        },
        tf_session);
    EXPECT_EQ(result, r.result) << r.mode;
    EXPECT_EQ(got, r.sent) << r.mode;
    std::string log;
    for (const char* name : {"trace/syslog.vrn", "trace/syslog_r.vrn"})
      if (FILE* f = std::fopen(name, "r")) {
        char b[4096];
        log.append(b, std::fread(b, 1, sizeof b, f));
        std::fclose(f);
      }
    // The password must not appear in either log, whether it was used or not.
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    if (r.mode == 0644) {
      EXPECT_NE(log.find("may be read by others"), std::string::npos) << log;
    }
    driver_unregister(tcp.get());
    tcp.reset();
  }
}
