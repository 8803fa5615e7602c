// The web interface on the real binary, at the HTTP level: the session
// cookie's attributes, a form without its token refused, a mail whose fields
// hold HTML shown as text to its addressee, the sysop's page, and the
// lock-out after three wrong passwords.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <string>
#include "integration/line_client.h"
#include "integration/process.h"

namespace {

// Runs a real mailbox on loopback ports and talks to its web server with hand-written HTTP. Each
// request opens a fresh connection, so a session lives only in the two strings that login()
// returns, the cookie and the form token, which the test passes back in by hand. The order of
// steps matters: accounts are set at the console before anyone logs in, the mail must be sent
// before it is read, answered and erased as number 1, and the wrong passwords come last because
// afterwards even the right one is refused.
const char* const prompt = line_client::prompt;

struct http_answer {
  // Stays 0 when the connection fails or no complete head arrives, so a comparison with a real
  // status code fails instead of reading garbage.
  int status = 0;
  std::string head, body;
};

// One request on a connection of its own (the mailbox closes after each).
http_answer request(int port, const std::string& method, const std::string& target, const std::string& cookie = "",
                    const std::string& form = "") {
  http_answer a;
  line_client c;
  if (!c.open_tcp(port)) return a;
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n";
  if (!cookie.empty()) r += "Cookie: vn_session=" + cookie + "\r\n";
  if (method == "POST")
    r += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) + "\r\n";
  r += "\r\n" + form;
  c.send_raw(r);
  // The close marks the end of the answer; its own length header is never looked at.
  c.wait_closed(15000);
  std::size_t end = c.got.find("\r\n\r\n");
  if (end == std::string::npos || c.got.size() < 12) return a;
  // The code follows the 9 characters of "HTTP/1.1 ", and atoi stops at the blank after it. With
  // its three digits that makes the 12 characters required above.
  a.status = std::atoi(c.got.c_str() + 9);
  a.head = c.got.substr(0, end);
  a.body = c.got.substr(end + 4);
  return a;
}

// Takes the first match: "vn_session=ab12; HttpOnly" with "vn_session=" and ";" gives "ab12".
// Without the opening text the result is empty; without the closing text it is the whole rest,
// since substr cuts the oversized count.
std::string between(const std::string& text, const std::string& before, const std::string& after) {
  std::size_t at = text.find(before);
  if (at == std::string::npos) return "";
  at += before.size();
  return text.substr(at, text.find(after, at) - at);
}

// Percent-encodes every byte that is not alphanumeric, so "<b>" becomes "%3Cb%3E" and a newline
// "%0A". The bytes are taken as unsigned because isalnum is undefined for negative values and %02X
// would print them too long for hex.
std::string url(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : hex;
  }
  return out;
}

// A login: the cookie of the new session and its form token (empty on failure).
std::pair<std::string, std::string> login(int port, const char* call, const char* password, int* status = nullptr) {
  // The login form has a cookie and token of its own, and the POST must carry both.
  http_answer page = request(port, "GET", "/");
  std::string pre = between(page.head, "vn_session=", ";"), csrf = between(page.body, "name=\"csrf\" value=\"", "\"");
  http_answer done = request(port, "POST", "/login", pre,
                             "csrf=" + csrf + "&call=" + call + "&password=" + url(password));
  // Set before the early return, so a caller can tell a wrong password (403) from a lock-out
  // (429).
  if (status) *status = done.status;
  if (done.status != 303) return {};
  std::string cookie = between(done.head, "vn_session=", ";");
  // The redirect is not followed automatically; this fetches the page with the new cookie to get
  // the token that later forms need.
  http_answer home = request(port, "GET", "/", cookie);
  return {cookie, between(home.body, "name=\"csrf\" value=\"", "\"")};
}

TEST(WebEndToEnd, SessionsFormsEscapingAndLockOut) {
  mailbox_process box;
  int tcp = free_tcp_port();
  int web = free_ports(1).at(0);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // mailbox starts and reads it.
  std::ofstream(box.home + "/link.vrn") << "[tcp]\nlisten = 127.0.0.1 " << tcp << " raw\n[web]\nlisten = 127.0.0.1 "
                                        << web << "\n";
  box.start();
  line_client console;
  ASSERT_TRUE(console.open_sysop_console(box.home)) << console.got << box.output();
  for (const char* line : {"SETUSER G1AAA TTYPW pw1234", "SETUSER G1AAA FORWARD N0CALL", "SETUSER G2BBB TTYPW pw5678", "SETUSER G2BBB FORWARD N0CALL",
                           "SETUSER N0CALL TTYPW sysop1"})
    ASSERT_TRUE(console.command(line, prompt)) << console.got;

  http_answer first = request(web, "GET", "/");
  ASSERT_EQ(first.status, 200) << first.head << box.output();
  EXPECT_NE(first.head.find("HttpOnly; SameSite=Strict"), std::string::npos) << first.head;

  auto [alice, alice_csrf] = login(web, "G1AAA", "pw1234");
  ASSERT_FALSE(alice.empty());
  // Holds no token, so the same fields serve for the refused and the accepted request.
  std::string mail = "kind=SP&to=G2BBB&at=&subject=" + url("<script>alert(1)</script>") + "&text=" +
                     url("Hello <b>Bob</b>\n/ex is not the end\nbye");
  http_answer refused = request(web, "POST", "/send", alice, mail);
  EXPECT_EQ(refused.status, 403);
  http_answer sent = request(web, "POST", "/send", alice, "csrf=" + alice_csrf + "&" + mail);
  EXPECT_EQ(sent.status, 200);
  EXPECT_NE(sent.body.find("stored"), std::string::npos) << sent.body;
  // An exact size after one accepted mail, so an entry left by the refused form would show up
  // here.
  EXPECT_EQ(box.file("user/g2bbb/list.vrn").size(), 128u);

  auto [bob, bob_csrf] = login(web, "G2BBB", "pw5678");
  ASSERT_FALSE(bob.empty());
  http_answer listing = request(web, "GET", "/board?b=G2BBB", bob);
  EXPECT_NE(listing.body.find("&lt;script&gt;"), std::string::npos) << listing.body;
  EXPECT_EQ(listing.body.find("<script>alert"), std::string::npos);
  http_answer read = request(web, "GET", "/read?b=G2BBB&n=1", bob);
  EXPECT_NE(read.body.find("Hello &lt;b&gt;Bob&lt;/b&gt;"), std::string::npos) << read.body;
  // The line starting with /ex comes back with a blank in front, and the "bye" after it shows that
  // the text was not cut off there.
  EXPECT_NE(read.body.find(" /ex is not the end"), std::string::npos) << read.body;
  EXPECT_NE(read.body.find("bye"), std::string::npos) << read.body;
  EXPECT_EQ(request(web, "GET", "/sysop", bob).status, 404);   // not for users

  // Bob replies (the answer lands in Alice's mailbox) and erases the mail
  http_answer reply = request(web, "POST", "/reply", bob, "csrf=" + bob_csrf + "&b=G2BBB&n=1&text=" + url("Thanks!"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("stored"), std::string::npos) << reply.body;
  EXPECT_EQ(box.file("user/g1aaa/list.vrn").size(), 128u);
  http_answer erase = request(web, "POST", "/erase", bob, "csrf=" + bob_csrf + "&b=G2BBB&n=1");
  EXPECT_EQ(erase.status, 200);
  EXPECT_EQ(request(web, "GET", "/read?b=G2BBB&n=1", bob).body.find("Hello &lt;b&gt;"), std::string::npos);
  EXPECT_EQ(request(web, "POST", "/erase", bob, "b=G1AAA&n=1").status, 403);   // no token

  auto [sysop, sysop_csrf] = login(web, "N0CALL", "sysop1");
  ASSERT_FALSE(sysop.empty());
  http_answer status = request(web, "GET", "/sysop", sysop);
  EXPECT_EQ(status.status, 200);
  EXPECT_NE(status.body.find("<h2>Tasks</h2>"), std::string::npos) << status.body;
  // the forward overview, not a "Not available" note
  EXPECT_NE(status.body.find("BBS    Status    incoming   outgoing"), std::string::npos) << status.body;
  // Even the sysop gets no file by a path that climbs out of the directory.
  EXPECT_EQ(request(web, "GET", "/sysop/log?f=../../etc/passwd", sysop).status, 404);

  int code = 0;
  for (int i = 0; i < 3; i++) {
    login(web, "G1AAA", "wrong", &code);
    EXPECT_EQ(code, 403) << i;
  }
  login(web, "G1AAA", "pw1234", &code);
  EXPECT_EQ(code, 429);   // the address is locked out for a while
  EXPECT_NE(box.file("trace/pwlog.vrn").find("tty login failure"), std::string::npos);
  EXPECT_EQ(box.stop(SIGTERM), 0);
}

}  // namespace
