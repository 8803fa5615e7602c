// White pages and erase messages between two Varnuma mailboxes paired over
// loopback TCP (box_pair.h), both taking "$WP $EM THEBOX" from each other:
// a user on A sets his home mailbox, B learns it from the white-pages mail
// and routes a personal mail for him to A; a bulletin its sender erases on
// A disappears from B after the next sessions, while an erase whose BID
// does not hold A's callsign leaves B's copy alone (remerase 2).
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "integration/box_home.h"
#include "integration/box_pair.h"

namespace {

// The pair with the white-pages destinations on both sides; a session ends
// when neither side has anything left (-U).
bool start_pair(box_pair& pair) {
  if (!pair.prepare()) return false;
  for (box_side* s : {&pair.a, &pair.b}) {
    const char* o = pair.other(*s).call;
    s->write("fwd.vrn", std::string(o) + " AAAAAAAAAAAAAAAAAAAAAAAA " + o + "\n     " + o + " WW $WP $EM THEBOX -D -U\n");
  }
  return pair.launch();
}

// Sessions from A to B until done() holds (at most four).
template <class Done>
bool sessions_until(box_pair& pair, Done done) {
  for (int i = 0; i < 4; i++) {
    if (!pair.forward(pair.a)) return false;
    if (wait_for(done, 15000)) return true;
  }
  return done();
}

std::string queues(const box_pair& pair) {
  std::string all;
  for (const box_side* s : {&pair.a, &pair.b})
    for (const char* k : {"u_", "i_", "m_", "w_"}) {
      std::string name = std::string("fwd/") + k + (s == &pair.a ? "db0bbb" : "db0aaa") + ".vrn";
      all += std::string(s->call) + " " + name + ":\n" + s->file(name);
    }
  return all;
}

// The erase letter of the mail of a directory that contains text (line 2
// begins with '*' and the letter), '!' when it is not erased, 0 no mail.
char erase_mark(const box_side& s, const std::string& dir, const std::string& text) {
  for (const std::string& mail : s.mails(dir))
    if (mail.find(text) != std::string::npos) {
      std::size_t a = mail.find('\n') + 1;
      return mail[a] == '*' ? mail[a + 1] : '!';
    }
  return 0;
}

TEST(WhitePagesEndToEnd, TheHomeMailboxSetOnAIsLearnedByBAndUsedForRouting) {
  box_pair pair;
  ASSERT_TRUE(start_pair(pair)) << pair.log();
  ASSERT_TRUE(pair.a.console.command("SETUSER DL2ZZZ TTYPW zzzpw1"));
  ASSERT_TRUE(pair.a.console.command("SETUSER DL2ZZZ SPEECH GB"));
  line_client z;
  ASSERT_TRUE(pair.login(pair.a, z, "DL2ZZZ", "zzzpw1")) << z.got;
  ASSERT_TRUE(z.command("MYBBS DB0AAA")) << z.got;
  EXPECT_NE(z.got.find("Home mailbox set to DB0AAA.#MN.USA.NOAM."), std::string::npos) << z.got;
  EXPECT_NE(z.got.find("Other mailboxes will be told."), std::string::npos) << z.got;
  EXPECT_NE(pair.a.file("fwd/w_db0bbb.vrn").find(" M DL2ZZZ DB0AAA.#MN.USA.NOAM "), std::string::npos);
  EXPECT_NE(pair.a.file("fwd/m_db0bbb.vrn").find("M @ THEBOX < DL2ZZZ $"), std::string::npos);
  user_t u{};
  EXPECT_FALSE(user_record(pair.b.box, "DL2ZZZ", u) && u.mybbs[0]);
  // the white-pages mail is built at the first session and goes with the next
  ASSERT_TRUE(sessions_until(pair, [&] {
    return user_record(pair.b.box, "DL2ZZZ", u) && std::strncmp(u.mybbs, "DB0AAA", 6) == 0;
  })) << pair.log();
  EXPECT_EQ(u.mybbsok, 1);
  // A's mail (its R: line names A; B's own to A is there too) was read once, then erased
  EXPECT_EQ(erase_mark(pair.b, "info/w", "@:DB0AAA"), 'W');
  // a user on B writes to DL2ZZZ without an address: it goes to A
  line_client ub;
  ASSERT_TRUE(pair.login(pair.b, ub)) << ub.got;
  ASSERT_TRUE(box_pair::send(ub, "SP DL2ZZZ Found you", "Routed by the white pages\n")) << ub.got;
  EXPECT_NE(pair.b.file("fwd/u_db0aaa.vrn"), "");
  ASSERT_TRUE(pair.forward(pair.b)) << pair.b.console.got;
  ASSERT_TRUE(wait_for([&] { return pair.a.mails("user/dl2zzz").size() == 1; }, 30000)) << pair.log();
  EXPECT_NE(pair.a.mails("user/dl2zzz")[0].find("Routed by the white pages\n"), std::string::npos);
}

TEST(WhitePagesEndToEnd, AnErasedBulletinGoesOnBOnlyUnderTheRemoteEraseRules) {
  box_pair pair;
  ASSERT_TRUE(start_pair(pair)) << pair.log();
  ASSERT_TRUE(pair.b.console.command("remerase 2"));
  ASSERT_TRUE(pair.b.console.command("eraselog 1"));
  line_client ua;
  ASSERT_TRUE(pair.login(pair.a, ua)) << ua.got;
  ASSERT_TRUE(box_pair::send(ua, "SB SAT @ WW Erase me everywhere", "Old news\n")) << ua.got;
  ASSERT_TRUE(box_pair::send(ua, "SB SAT @ WW $777777DB0ZZZ Not ours to erase", "Kept news\n")) << ua.got;
  ASSERT_TRUE(sessions_until(pair, [&] { return pair.b.mails("info/sat").size() == 2; })) << pair.log();
  bool settled = pair.wait_settled();
  ASSERT_TRUE(settled) << queues(pair) << pair.log();
  EXPECT_EQ(erase_mark(pair.b, "info/sat", "Old news"), '!');
  // the sender erases both on A
  ASSERT_TRUE(ua.command("ERASE SAT 1")) << ua.got;
  ASSERT_TRUE(ua.command("ERASE SAT 2")) << ua.got;
  EXPECT_EQ(erase_mark(pair.a, "info/sat", "Old news"), 'E');
  EXPECT_NE(pair.a.file("fwd/m_db0bbb.vrn").find("E @ THEBOX < DB0AAA $"), std::string::npos)
      << pair.a.file("fwd/m_db0bbb.vrn");
  ASSERT_TRUE(sessions_until(pair, [&] { return erase_mark(pair.b, "info/sat", "Old news") == 'L'; }))
      << pair.log();
  // the BID of the other does not hold DB0AAA: B logs it and keeps it
  ASSERT_TRUE(wait_for([&] { return pair.b.file("trace/eraselog.vrn").find("777777DB0ZZZ") != std::string::npos; }))
      << pair.b.file("trace/eraselog.vrn") << pair.log();
  EXPECT_NE(pair.b.file("trace/eraselog.vrn").find("DB0AAA: #X"), std::string::npos) << pair.b.file("trace/eraselog.vrn");
  EXPECT_EQ(erase_mark(pair.b, "info/sat", "Kept news"), '!');
  line_client ub;
  ASSERT_TRUE(pair.login(pair.b, ub)) << ub.got;
  ASSERT_TRUE(ub.command("DIR SAT")) << ub.got;
  EXPECT_EQ(ub.got.find("Erase me"), std::string::npos) << ub.got;
  EXPECT_NE(ub.got.find("Not ours"), std::string::npos) << ub.got;
}

TEST(WhitePagesEndToEnd, AMailReaddressedWithForwardGoesToTheNewMailbox) {
  box_pair pair;
  ASSERT_TRUE(start_pair(pair)) << pair.log();
  line_client ua;
  ASSERT_TRUE(pair.login(pair.a, ua)) << ua.got;
  ASSERT_TRUE(box_pair::send(ua, "SP DL1AAA Take it along", "Readdressed\n")) << ua.got;
  ASSERT_EQ(pair.a.mails("user/dl1aaa").size(), 1u);
  ASSERT_TRUE(ua.command("FORWARD DL1AAA 1 @ DB0BBB")) << ua.got;
  EXPECT_NE(pair.a.file("fwd/u_db0bbb.vrn").find("DL1AAA/"), std::string::npos) << ua.got;
  ASSERT_TRUE(sessions_until(pair, [&] { return pair.b.mails("user/dl1aaa").size() == 1; })) << pair.log();
  EXPECT_NE(pair.b.mails("user/dl1aaa")[0].find("Readdressed\n"), std::string::npos);
}

TEST(WhitePagesEndToEnd, AHomeAtThisMailboxIsAnnouncedAgainAfterHalfAYear) {
  box_pair pair;
  ASSERT_TRUE(pair.prepare());
  for (box_side* s : {&pair.a, &pair.b}) {
    const char* o = pair.other(*s).call;
    s->write("fwd.vrn", std::string(o) + " AAAAAAAAAAAAAAAAAAAAAAAA " + o + "\n     " + o + " WW $WP $EM THEBOX -D -U\n");
  }
  ASSERT_TRUE(seed_users(pair.a.box, {{"DL3OLD", "oldpw1", "Olaf", "DB0AAA", 181L * 86400},
                                      {"DL3NEW", "newpw1", "Nina", "DB0AAA", 179L * 86400}}));
  ASSERT_TRUE(pair.launch());
  for (const char* call : {"DL3OLD", "DL3NEW"}) {
    line_client c;
    ASSERT_TRUE(pair.login(pair.a, c, call, call[3] == 'O' ? "oldpw1" : "newpw1")) << c.got;
  }
  std::string w = pair.a.file("fwd/w_db0bbb.vrn"), m = pair.a.file("fwd/m_db0bbb.vrn");
  EXPECT_NE(w.find(" M DL3OLD DB0AAA "), std::string::npos) << w;
  EXPECT_NE(w.find(" DL3OLD 1 \"?\" "), std::string::npos) << w << "set by himself, one hop; no name he set";
  EXPECT_NE(m.find("M @ THEBOX < DL3OLD $"), std::string::npos) << m;
  EXPECT_EQ(w.find("DL3NEW"), std::string::npos) << "set 179 days ago: not yet";
  user_t u{};
  ASSERT_TRUE(user_record(pair.a.box, "DL3OLD", u));
  EXPECT_GT(static_cast<long>(u.mybbstime), static_cast<long>(std::time(nullptr)) - 100);
}

}  // namespace
