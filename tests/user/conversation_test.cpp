// Conversation between users on loopback links: TALK to nobody, one line,
// a long line in pieces, the bounded queue of a user who does not read,
// conversation mode among three users with its slash commands and the "!"
// escape, a partner who drops his link, and hostile lines.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include "user/session_fixture.h"

namespace {

class ConversationMode : public SessionHome {
 protected:
  station user(const char* call) {
    station st = call_in(call);
    EXPECT_TRUE(st.expect("=>")) << call << ": " << st.got;
    return st;
  }
};

TEST_F(ConversationMode, LinesReachOnlyWhoIsThere) {
  with_logind([&] {
    station a = user("DL1ABC"), b = user("DL2BBB");
    ASSERT_TRUE(a.command("TALK DL9NON hello"));
    EXPECT_TRUE(contains(a.got, "*** DL9NON: user not logged on.")) << a.got;
    ASSERT_TRUE(a.command("TALK NOCALL"));
    EXPECT_TRUE(contains(a.got, "TALK: who?")) << a.got;

    b.got.clear();
    ASSERT_TRUE(a.command("TALK DL2BBB hello there"));
    ASSERT_TRUE(b.expect("*DL1ABC*: hello there\r")) << b.got;

    // a 200-character line comes as three blocks, only the first with the header
    std::string words;
    while (words.size() < 200) words += "word" + std::to_string(words.size()) + " ";
    words.resize(200);
    b.got.clear();
    ASSERT_TRUE(a.command("WRITE DL2BBB " + words.substr(0, 60)));   // the command line holds 80
    ASSERT_TRUE(b.expect("*DL1ABC*: " + words.substr(0, 60))) << b.got;
    ASSERT_TRUE(a.command("CONVERS DL2BBB", "/Q ends."));
    b.got.clear();
    lb.remote_send(a.conn, words + "\r");
    ASSERT_TRUE(b.expect("=>")) << b.got;
    ASSERT_TRUE(wait_for([&] {
      b.got += lb.remote_take(b.conn);
      return std::count(b.got.begin(), b.got.end(), '\r') >= 4;
    }));
    EXPECT_EQ(b.got.find("*DL1ABC*:"), b.got.rfind("*DL1ABC*:")) << b.got;
    ASSERT_TRUE(a.command("/q", "=>"));
    EXPECT_TRUE(contains(a.got, "CONVERS ended.")) << a.got;
    ASSERT_TRUE(a.leave());
    ASSERT_TRUE(b.leave());
  });
}

TEST_F(ConversationMode, AUserWhoDoesNotReadHasABoundedQueue) {
  with_logind([&] {
    station a = user("DL1ABC"), b = user("DL2BBB");
    lb.remote_send(b.conn, "SLEEP 20\r");   // B reads nothing for a while
    ASSERT_TRUE(wait_for([&] { return t_callactive("DL2BBB", 0, 0); }));
    wait_for([] { return false; }, 300);
    std::string reports;
    for (int i = 1; i <= 20; i++) {
      ASSERT_TRUE(a.command("TALK DL2BBB line " + std::to_string(i)));
      reports += std::to_string(i) + ":" + a.got + "|";
    }
    EXPECT_TRUE(contains(reports, "10:\r*** TALK: 10 lines pending.")) << reports;
    EXPECT_TRUE(contains(reports, "15:\r*** TALK: 15 lines pending.")) << reports;
    EXPECT_TRUE(contains(reports, "20:\r*** TALK: too many lines pending.")) << reports;
    EXPECT_FALSE(contains(reports, "19:\r*** TALK: too many")) << reports;
    ASSERT_TRUE(a.leave());
    lb.remote_disconnect(b.conn);
    ASSERT_TRUE(b.gone(25000));
  });
}

TEST_F(ConversationMode, ThreeUsersInConversationMode) {
  with_logind([&] {
    station a = user("DL1ABC"), b = user("DL2BBB"), c = user("DL3CCC");
    ASSERT_TRUE(a.command("CONVERS DL2BBB", "/Q ends."));
    EXPECT_TRUE(contains(a.got, "CONVERS with DL2BBB")) << a.got;
    ASSERT_TRUE(b.command("TALK DL1ABC", "/Q ends."));

    b.got.clear();
    lb.remote_send(a.conn, "hello bob\r");
    ASSERT_TRUE(b.expect("*DL1ABC*: hello bob")) << b.got;
    a.got.clear();
    lb.remote_send(b.conn, "hi alice\r");
    ASSERT_TRUE(a.expect("*DL2BBB*: hi alice")) << a.got;

    // one line to the third user, then he becomes the partner
    c.got.clear();
    lb.remote_send(a.conn, "/S DL3CCC just you\r");
    ASSERT_TRUE(c.expect("*DL1ABC*: just you")) << c.got;
    a.got.clear();
    lb.remote_send(a.conn, "/T DL3CCC\r");
    ASSERT_TRUE(a.expect("CONVERS with DL3CCC")) << a.got;
    c.got.clear();
    lb.remote_send(a.conn, "now you\r");
    ASSERT_TRUE(c.expect("*DL1ABC*: now you")) << c.got;
    a.got.clear();
    lb.remote_send(a.conn, "/T DL9NON\r");
    ASSERT_TRUE(a.expect("*** DL9NON: user not logged on.")) << a.got;
    // to everybody, also to B in conversation mode
    b.got.clear();
    c.got.clear();
    lb.remote_send(a.conn, "/C ALL all of you\r");
    ASSERT_TRUE(b.expect("*DL1ABC*: all of you") && c.expect("*DL1ABC*: all of you"));

    // the escape runs commands, but not the conversation commands
    a.got.clear();
    lb.remote_send(a.conn, "!TIME\r");
    ASSERT_TRUE(a.expect("CONVERS with DL3CCC")) << a.got;
    a.got.clear();
    lb.remote_send(a.conn, "!TALK DL2BBB sneaky\r");
    ASSERT_TRUE(a.expect("Unknown command: TALK")) << a.got;
    a.got.clear();
    lb.remote_send(a.conn, "/X\r");
    ASSERT_TRUE(a.expect("/Quit /Bye /User /Who /Talk /Msg /Chat /Send !<cmd>")) << a.got;

    // the partner drops his link: the next line is reported
    lb.remote_disconnect(c.conn);
    ASSERT_TRUE(c.gone());
    ASSERT_TRUE(wait_for([&] { return !t_callactive("DL3CCC", 0, 0); }));
    a.got.clear();
    lb.remote_send(a.conn, "are you there\r");
    ASSERT_TRUE(a.expect("*** CONVERS: user not logged on.")) << a.got;

    // control bytes and an over-long line reach the partner as text, no harm done
    ASSERT_TRUE(a.command("/T DL2BBB", "DL2BBB"));
    b.got.clear();
    lb.remote_send(a.conn, std::string("bell\x07 tab\t nul") + '\0' + "end " + std::string(400, 'z') + "\r");
    ASSERT_TRUE(b.expect("*DL1ABC*:")) << b.got;
    ASSERT_TRUE(a.command("/b", "=>"));
    ASSERT_TRUE(b.command("/Q", "=>"));
    ASSERT_TRUE(a.leave());
    ASSERT_TRUE(b.leave());
  });
}

}  // namespace
