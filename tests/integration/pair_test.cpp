// Two Varnuma mailboxes paired over loopback TCP (box_pair.h): a session
// carries mails both ways with the S&F password proved by MD5; a wrong
// password is refused and the mail stays queued; neither the password nor
// the challenge and its answer reach a trace or log.
#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>
#include "integration/box_pair.h"
#include "integration/mail_texts.h"
#include "integration/tcp_relay.h"

namespace {

int count_of(const std::vector<std::string>& mails, const std::string& text) {
  int n = 0;
  for (const std::string& m : mails)
    for (std::size_t at = m.find(text); at != std::string::npos; at = m.find(text, at + 1)) n++;
  return n;
}

// The text of a stored mail below its R: lines and the sender's header
// lines (From:, To: ... up to the empty line); rlines: how many R: lines.
std::string below_rlines(const std::string& mail, int* rlines) {
  std::size_t at = 0;
  for (int line = 0; line < 4 && at != std::string::npos; line++) at = mail.find('\n', at) + 1;
  *rlines = 0;
  while (at < mail.size() && mail.compare(at, 2, "R:") == 0) {
    (*rlines)++;
    at = mail.find('\n', at) + 1;
  }
  if (mail.compare(at, 6, "From: ") != 0) return "(no header lines) " + mail.substr(at);
  std::size_t end = mail.find("\n\n", at);
  return end == std::string::npos ? "" : mail.substr(end + 2);
}


// The mail file names of directories of a home, sorted.
std::vector<std::string> mail_names(const box_side& s, std::initializer_list<const char*> dirs) {
  std::vector<std::string> names;
  for (const char* dir : dirs) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(s.box.home + "/" + dir, ec))
      if (e.path().filename() != "list.vrn") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct typed {
  std::string command, text, dir;
};

TEST(BoxPair, OneMailEachWayWithTheMd5Password) {
  box_pair pair;
  ASSERT_TRUE(pair.start()) << pair.log();
  line_client ua, ub;
  ASSERT_TRUE(pair.login_both(ua, ub)) << ua.got << ub.got;
  ASSERT_TRUE(box_pair::send(ua, "SP DL1BBB @ DB0BBB From A", "Hello B\n")) << ua.got;
  ASSERT_TRUE(box_pair::send(ub, "SP DL1AAA @ DB0AAA From B", "Hello A\n")) << ub.got;
  EXPECT_EQ(pair.a.queued("DB0BBB"), 1) << pair.a.file("fwd/u_db0bbb.vrn");
  ASSERT_TRUE(pair.forward(pair.a)) << pair.a.console.got;
  ASSERT_TRUE(pair.wait_settled()) << pair.log();
  ASSERT_TRUE(wait_for([&] { return pair.b.mails("user/dl1bbb").size() == 1 && pair.a.mails("user/dl1aaa").size() == 1; }))
      << pair.log();
  EXPECT_NE(pair.b.mails("user/dl1bbb")[0].find("Hello B\n"), std::string::npos);
  // B challenged, A answered: the SIDs are traced without the items
  std::string ta = pair.a.file("trace/t_db0bbb.vrn"), tb = pair.b.file("trace/t_db0aaa.vrn");
  EXPECT_NE(ta.find("R [Varnuma-1.03-AB1D1FHMRW$]\r"), std::string::npos) << ta;
  EXPECT_NE(tb.find("R [Varnuma-1.03-AB1D1FHMRW$]\r"), std::string::npos) << tb;
  for (const box_side* s : {&pair.a, &pair.b})
    for (const char* f : {"trace/t_db0aaa.vrn", "trace/t_db0bbb.vrn", "trace/syslog.vrn", "trace/syslog_r.vrn",
                          "trace/pwlog.vrn"}) {
      std::string text = s->file(f);
      EXPECT_EQ(text.find(s->sfpw), std::string::npos) << s->call << " " << f;
      EXPECT_EQ(text.find("$] "), std::string::npos) << s->call << " " << f;
      EXPECT_EQ(text.find(pair.other(*s).ttypw), std::string::npos) << s->call << " " << f;
    }
}

TEST(BoxPair, AWrongSfPasswordIsRefused) {
  box_pair pair;
  pair.b.sfpw = "other7";   // B expects another password from A
  ASSERT_TRUE(pair.start()) << pair.log();
  line_client ua;
  ASSERT_TRUE(pair.login(pair.a, ua)) << ua.got;
  ASSERT_TRUE(box_pair::send(ua, "SP DL1BBB @ DB0BBB Refused", "Stays here\n")) << ua.got;
  ASSERT_TRUE(pair.forward(pair.a)) << pair.a.console.got;
  ASSERT_TRUE(wait_for([&] { return pair.a.file("trace/t_db0bbb.vrn").find("R *** pw failure") != std::string::npos; }))
      << pair.log();
  EXPECT_TRUE(wait_for([&] { return pair.b.file("trace/pwlog.vrn").find("fwd pw failure") != std::string::npos; }))
      << pair.b.file("trace/pwlog.vrn");
  usleep(1000000);
  EXPECT_EQ(pair.a.queued("DB0BBB"), 1) << pair.log();
  EXPECT_TRUE(pair.b.mails("user/dl1bbb").empty());
  EXPECT_EQ(pair.b.file("trace/t_db0aaa.vrn").find("FBB Fwd"), std::string::npos) << pair.log();
}

// The send-time check runs before a mail is proposed in an FBB block: a
// mail above the partner's size limit (-B1500) is not proposed; it is held
// and its sender told, the smaller one goes.
TEST(BoxPair, AMailAboveThePartnersSizeLimitIsNotProposed) {
  box_pair pair;
  pair.options = "-U -B1500";
  ASSERT_TRUE(pair.start()) << pair.log();
  line_client ua;
  ASSERT_TRUE(pair.login(pair.a, ua)) << ua.got;
  const std::string large = english_text(1, 3000), small = "A short one.\n";
  ASSERT_TRUE(box_pair::send(ua, "SP DL1BBB @ DB0BBB Large", large)) << ua.got;
  ASSERT_TRUE(box_pair::send(ua, "SP DL1BBB @ DB0BBB Small", small)) << ua.got;
  ASSERT_EQ(pair.a.queued("DB0BBB"), 2);
  ASSERT_TRUE(pair.forward(pair.a)) << pair.a.console.got;
  ASSERT_TRUE(pair.wait_settled()) << pair.log();
  ASSERT_TRUE(wait_for([&] { return count_of(pair.b.mails("user/dl1bbb"), small) == 1; })) << pair.log();
  EXPECT_EQ(count_of(pair.b.mails("user/dl1bbb"), large), 0) << pair.log();
  // its sender hears of the hold (and the addressee gets a notice of it)
  EXPECT_TRUE(wait_for([&] { return count_of(pair.a.mails("user/dl1aaa"), "Reason: too large.") == 1; }))
      << pair.log();
  EXPECT_NE(pair.a.file("trace/sfhold.vrn").find("too large"), std::string::npos) << pair.a.file("trace/sfhold.vrn");
}

TEST(BoxPair, TwentyMailsEachWayInOneSession) {
  box_pair pair;
  ASSERT_TRUE(pair.start()) << pair.log();
  std::vector<typed> sent[2];
  for (int side = 0; side < 2; side++) {
    box_side& s = side ? pair.b : pair.a;
    box_side& o = pair.other(s);
    line_client u;
    ASSERT_TRUE(pair.login(s, u)) << u.got;
    for (int i = 0; i < 20; i++) {
      int seed = side * 100 + i;
      std::string text = english_text(seed, i == 7 ? 6000 : 200 + 40 * static_cast<std::size_t>(i));
      bool personal = i % 2 == 0;
      std::string command = personal ? "SP " + std::string(o.user) + " @ " + o.call + " Personal " + std::to_string(seed)
                                     : "SB ALL @ WW Bulletin " + std::to_string(seed);
      std::string dir = personal ? "user/" + std::string(o.user) : "info/all";
      for (char& c : dir) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ASSERT_TRUE(box_pair::send(u, command, text)) << u.got;
      sent[side].push_back({command, text, dir});
    }
    ASSERT_EQ(s.queued(o.call), 20) << s.file(std::string("fwd/i_") + (side ? "db0aaa" : "db0bbb") + ".vrn");
  }
  ASSERT_TRUE(pair.forward(pair.a)) << pair.a.console.got;
  ASSERT_TRUE(pair.wait_settled(90000)) << pair.log();
  for (int side = 0; side < 2; side++) {
    box_side& receiver = side ? pair.a : pair.b;
    for (const typed& t : sent[side]) {
      ASSERT_TRUE(wait_for([&] { return count_of(receiver.mails(t.dir), t.text) >= 1; })) << t.command << pair.log();
      std::vector<std::string> all = receiver.mails(t.dir);
      EXPECT_EQ(count_of(all, t.text), 1) << t.command;
      for (const std::string& m : all) {
        if (m.find(t.text) == std::string::npos) continue;
        int rlines = 0;
        EXPECT_EQ(below_rlines(m, &rlines), t.text) << t.command;
        EXPECT_EQ(rlines, 2) << m.substr(0, 600);
        EXPECT_NE(m.find("@:DB0AAA.#MN.USA.NOAM"), std::string::npos) << m.substr(0, 600);
        EXPECT_NE(m.find("@:DB0BBB.#CA.USA.NOAM"), std::string::npos) << m.substr(0, 600);
      }
    }
  }
  // receiving takes one mail name per mail, no more: names of one 4-second
  // slot (their first six characters) follow each other without gaps
  std::vector<std::string> names = mail_names(pair.b, {"user/dl1bbb", "user/dl1aaa", "info/all"});
  ASSERT_EQ(names.size(), 40u);
  auto count_value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 1; i < names.size(); i++) {
    if (names[i].compare(0, 6, names[i - 1], 0, 6) == 0) {
      EXPECT_EQ(count_value(names[i][6]), count_value(names[i - 1][6]) + 1) << names[i - 1] << " " << names[i];
    }
  }
  // one session, blocks of five, compressed with CRCs (B1, D1) both ways
  std::string ta = pair.a.file("trace/t_db0bbb.vrn");
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count(ta, "connect ok"), 1) << ta;
  EXPECT_EQ(count(ta, "S F> "), 4) << ta;
  EXPECT_EQ(count(ta, "R F> "), 4) << ta;
  EXPECT_EQ(count(ta, "S FS +++++"), 4) << ta;
  EXPECT_EQ(count(ta, "R FS +++++"), 4) << ta;
  EXPECT_EQ(count(ta, "S FD "), 20) << ta;
  EXPECT_EQ(count(ta, "[mail body]"), 40) << ta;
  EXPECT_EQ(ta.find("***"), std::string::npos) << ta;
  EXPECT_TRUE(wait_for([&] { return pair.a.file("trace/t_db0bbb.vrn").find(" FQ\r") != std::string::npos; }))
      << pair.log();
}

TEST(BoxPair, ACutTransferIsResumedFromTheFragment) {
  box_pair pair;
  ASSERT_TRUE(pair.prepare());
  std::vector<int> relay_port = free_ports(1);
  ASSERT_EQ(relay_port.size(), 1u);
  tcp_relay relay;
  relay.marker = "FS +";   // B accepted the mail: its bytes follow
  relay.cut_after = 6000;
  ASSERT_TRUE(relay.start(relay_port[0], pair.b.port));
  pair.call_via(pair.a, relay_port[0]);
  ASSERT_TRUE(pair.launch()) << pair.log();
  line_client ua;
  ASSERT_TRUE(pair.login(pair.a, ua)) << ua.got;
  std::string text = noise_text(20000);
  ASSERT_TRUE(box_pair::send(ua, "SP DL1BBB @ DB0BBB Long noise", text)) << ua.got;

  // the first session breaks off after 6000 bytes of the mail
  ASSERT_TRUE(pair.forward(pair.a)) << pair.a.console.got;
  ASSERT_TRUE(wait_for([&] { return relay.cut.load(); }, 30000)) << pair.log();
  ASSERT_TRUE(wait_for([&] { return pair.b.fragments().size() == 1; })) << pair.log();
  std::uintmax_t stored = 0;
  ASSERT_TRUE(wait_for([&] {
    std::vector<std::uintmax_t> f = pair.b.fragments();
    bool steady = !f.empty() && f[0] == stored;
    stored = f.empty() ? 0 : f[0];
    return steady;
  })) << pair.log();
  EXPECT_GT(stored, 127u + 2048u);
  EXPECT_EQ(pair.a.queued("DB0BBB"), 1);
  EXPECT_TRUE(pair.b.mails("user/dl1bbb").empty());

  // the next session resumes 1024 bytes below what the fragment holds
  usleep(1500000);   // both sides' first sessions have ended
  ASSERT_TRUE(pair.forward(pair.a)) << pair.a.console.got;
  ASSERT_TRUE(pair.wait_settled()) << pair.log();
  ASSERT_TRUE(wait_for([&] { return pair.b.mails("user/dl1bbb").size() == 1; })) << pair.log();
  int rlines = 0;
  EXPECT_EQ(below_rlines(pair.b.mails("user/dl1bbb")[0], &rlines), text);
  long offset = static_cast<long>(stored) - 127 - 1024;
  EXPECT_NE(pair.a.file("trace/t_db0bbb.vrn").find("R FS !" + std::to_string(offset) + "\r"), std::string::npos)
      << stored << pair.log();
  EXPECT_NE(pair.b.file("trace/t_db0aaa.vrn").find("---- Offset: " + std::to_string(offset)), std::string::npos)
      << pair.log();
  EXPECT_TRUE(pair.b.fragments().empty());
}

}  // namespace
