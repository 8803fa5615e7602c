// Logins over the loopback link: a new user and his record, the way-in text
// of a radio connection (never a way to sysop rights), the access rules
// (disabled mailbox, forward-only mode, status bits, maxlogins, the own
// callsigns), the user's password challenge, the login texts, the login
// commands, and that no secret reaches a trace or log.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>
#include "kernel/clock.h"
#include "kernel/files.h"
#include "session_fixture.h"
#include "user/digest.h"
#include "user/password.h"

namespace {

class Login : public SessionHome {};

// The five characters a KORVEN challenge line "DB0TST>  a b c d e" asks for.
std::string korven_reply(const std::string& got, const std::string& password) {
  std::size_t at = got.rfind("DB0TST> ");
  if (at == std::string::npos) return "";
  int p[5] = {};
  if (std::sscanf(got.c_str() + at + 8, "%d %d %d %d %d", &p[0], &p[1], &p[2], &p[3], &p[4]) != 5)
    return "";
  std::string r;
  for (int v : p) r += password.at(static_cast<std::size_t>(v - 1));
  return r;
}

TEST_F(Login, NewRadioUserGetsARecordInTheLanguageOfHisPrefix) {
  m.defhelp = 1;
  with_logind([&] {
    auto st = call_in("DL1ABC-3", "DB0TST-8", {"DB0AAA", "DB0BBB"});
    ASSERT_TRUE(st.expect("=>")) << st.got;
    EXPECT_TRUE(contains(st.got, "Varnuma V1.03 (Linux)")) << st.got;
    EXPECT_TRUE(contains(st.got, "First login.")) << st.got;
    EXPECT_TRUE(contains(st.got, "Help 1, lines 0.")) << st.got;
    EXPECT_TRUE(contains(st.got, "Please set MYBBS.")) << st.got;
    ASSERT_TRUE(st.leave("QUIT"));
    user_t u = load("DL1ABC");
    EXPECT_STREQ(u.call, "DL1ABC");     // the SSID is not part of the login
    EXPECT_STREQ(u.speech, "DL");
    EXPECT_EQ(+u.logins, 1u);
    EXPECT_STREQ(u.via, "DB0BBB");      // the digipeater next to the mailbox
    EXPECT_NE(+u.lastlogin, 0u);
    EXPECT_NE(+u.lastquit, 0u);
  });
  EXPECT_TRUE(contains(traces(), "DL1ABC DB0BBB")) << traces();
}

// The first-login questions keep what the login set (the count of logins,
// the new-mail mark, the way in): the second login asks nothing and counts 2,
// also after a session ended with BYE or a dropped link.
TEST_F(Login, FirstLoginQuestionsKeepTheLoginsRecord) {
  m.asklogin = 1;
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "link dropped" : "BYE");
    const char* call = drop ? "DL2XYZ" : "DL1XYZ";
    with_logind([&] {
      auto st = call_in(call, "DB0TST-8", {"DB0AAA"});
      ASSERT_TRUE(st.expect("Name   : ")) << st.got;
      ASSERT_TRUE(st.command("Hans", "HomeBBS: ")) << st.got;
      ASSERT_TRUE(st.command("DB0TST")) << st.got;
      if (drop) {
        lb.remote_disconnect(st.conn);
        ASSERT_TRUE(st.gone());
      } else {
        ASSERT_TRUE(st.leave("BYE"));
      }
    });
    user_t first = load(call);
    EXPECT_EQ(+first.logins, 1u);
    EXPECT_NE(+first.newmark, 0u);
    EXPECT_STREQ(first.via, "DB0AAA");
    EXPECT_STREQ(first.name, "Hans");
    wallclock_shift(3600);
    with_logind([&] {
      auto st = call_in(call);
      ASSERT_TRUE(st.expect("=>")) << st.got;
      EXPECT_FALSE(contains(st.got, "Name   : ")) << st.got;
      ASSERT_TRUE(st.leave("BYE"));
    });
    user_t second = load(call);
    EXPECT_EQ(+second.logins, 2u);
    EXPECT_EQ(+second.newmark, +first.newmark);   // BYE leaves the mark where login set it
  }
}

// A remote station chooses its digipeater calls: they arrive upper-cased and
// cleaned, so none of them reads like a pseudo way in ("Console", "Import").
TEST_F(Login, WayInTextFromTheLinkNeverGivesSysopRights) {
  std::snprintf(m.defprompt, sizeof m.defprompt, "%s", "%j=>");
  struct {
    std::vector<std::string> digis;
    const char* via;
  } cases[] = {
      {{"dB0dig"}, "DB0DIG"},
      {{"iMPORT"}, "IMPORT"},
      {{"Co:ns"}, "CONS"},
      {{}, "DB0TST"},   // no digipeater: the mailbox's own callsign
  };
  with_logind([&] {
    for (auto& c : cases) {
      auto st = call_in("DL2XYZ", "DB0TST-8", c.digis);
      ASSERT_TRUE(st.expect("=>")) << c.via;
      EXPECT_TRUE(contains(st.got, ">=>")) << c.via << ": " << st.got;
      EXPECT_FALSE(contains(st.got, "#=>")) << c.via;
      ASSERT_TRUE(st.leave());
      EXPECT_STREQ(load("DL2XYZ").via, c.via);
    }
  });
  EXPECT_EQ(read_file("trace/cmdlog.vrn"), "");   // no sysop session was logged
}

TEST_F(Login, AsysopEntryGrantsSysopRightsOnItsRadioWayIn) {
  std::snprintf(m.defprompt, sizeof m.defprompt, "%s", "%j=>");
  write_file("asysop.vrn", "DL1SYS DB0AAA none\n");
  with_logind([&] {
    auto right = call_in("DL1SYS", "DB0TST-8", {"DB0AAA"});
    ASSERT_TRUE(right.expect("#=>")) << right.got;
    ASSERT_TRUE(right.leave());
    auto other_way = call_in("DL1SYS", "DB0TST-8", {"DB0XXX"});
    ASSERT_TRUE(other_way.expect(">=>")) << other_way.got;
    ASSERT_TRUE(other_way.leave());
  });
  EXPECT_TRUE(contains(traces(), "sysoplink for DL1SYS detected"));
}

TEST_F(Login, StatusBitsRefuseOrAskTheSysop) {
  write_file("msg/cstat4.gb", "Your login waits for the sysop.\n");
  with_logind([&] {
    seed_user("DL1LCK", [](user_t& u) { u.status = 2; });
    seed_user("DL1NEW", [](user_t& u) { u.status = 4; });
    auto locked = call_in("DL1LCK");
    ASSERT_TRUE(locked.gone());
    EXPECT_FALSE(contains(locked.got, "=>"));
    auto fresh = call_in("DL1NEW");
    ASSERT_TRUE(fresh.gone());
    EXPECT_TRUE(contains(fresh.got, "Your login waits for the sysop.")) << fresh.got;
    EXPECT_FALSE(contains(fresh.got, "=>"));
    EXPECT_EQ(+load("DL1NEW").status, 2);
    // the request to the sysop is an import job: it ran and removed its file
    EXPECT_TRUE(wait_for([] { return contains(traces(), "DB0TST Import"); }));
  });
  std::string t = traces();
  EXPECT_TRUE(contains(t, "DL1LCK - login rejected - status 2")) << t;
  EXPECT_TRUE(contains(t, "DL1NEW - connect rejected - status 4 - request sent")) << t;
  EXPECT_TRUE(contains(t, "SP DL1SYS < DB0TST NEW_USER: DL1NEW")) << t;
}

TEST_F(Login, MaxloginsRefusesASecondSimultaneousLogin) {
  m.maxlogins = 1;
  with_logind([&] {
    auto first = call_in("DL1ABC");
    ASSERT_TRUE(first.expect("=>"));
    auto second = call_in("DL1ABC");
    ASSERT_TRUE(second.gone());
    EXPECT_FALSE(contains(second.got, "=>"));
    ASSERT_TRUE(first.command("WHOAMI", "=>"));
    EXPECT_TRUE(contains(first.got, "You are (DL1ABC).")) << first.got;
  });
  EXPECT_TRUE(contains(traces(), "DL1ABC - login rejected - maxlogin"));
}

class LoginMycalls : public SessionHome {
  std::string init_extra() override { return "mycall DB0TST-8 DB0TST-7 DB0TST-9\n"; }
};

TEST_F(LoginMycalls, TheOwnCallsignCalledChoosesTheSession) {
  with_logind([&] {
    auto user = call_in("DL1ABC", "DB0TST-9");   // the third callsign: a user session
    ASSERT_TRUE(user.expect("=>"));
    ASSERT_TRUE(user.leave());
    // the second one: user store-and-forward, whose protocol is not built yet
    auto fwd = call_in("DL1ABC", "DB0TST-7");
    ASSERT_TRUE(fwd.gone());
    EXPECT_TRUE(contains(fwd.got, "Not available yet.")) << fwd.got;
    EXPECT_FALSE(contains(fwd.got, "=>"));
    m.sfonly = 1;   // forward-only: the third callsign is not served at all
    auto third = call_in("DL1SYS", "DB0TST-9");
    ASSERT_TRUE(third.gone());
    EXPECT_FALSE(contains(third.got, "=>")) << third.got;
  });
}

TEST_F(Login, DisabledMailboxLetsInTheSysopCallAndPassedChallengesOnly) {
  write_file("passwd.vrn", "Sysop2Secret9\n");
  m.disable = 1;
  with_logind([&] {
    auto sysop = call_in("DL1SYS");
    ASSERT_TRUE(sysop.expect("=>")) << sysop.got;
    EXPECT_TRUE(contains(sysop.got, "DB0TST is off the air.")) << sysop.got;
    ASSERT_TRUE(sysop.leave());

    auto user = call_in("DL1ABC");
    ASSERT_TRUE(user.expect("off the air."));
    user.got.clear();
    lb.remote_send(user.conn, "sy\r");
    ASSERT_TRUE(user.expect("DB0TST> "));
    ASSERT_TRUE(user.expect("\r"));
    std::string chars = korven_reply(user.got, "Sysop2Secret9");
    ASSERT_EQ(chars.size(), 5u) << user.got;
    lb.remote_send(user.conn, "noise" + chars + "noise\r");   // hidden among other characters
    ASSERT_TRUE(user.expect("=>")) << user.got;
    ASSERT_TRUE(user.leave());

    auto wrong = call_in("DL1XYZ");
    ASSERT_TRUE(wrong.expect("off the air."));
    lb.remote_send(wrong.conn, "pw\r");
    ASSERT_TRUE(wrong.expect("DB0TST> "));
    lb.remote_send(wrong.conn, "xxxxx\r");
    ASSERT_TRUE(wrong.gone());
    EXPECT_FALSE(contains(wrong.got, "=>"));
  });
  std::string pw = read_file("trace/pwlog.vrn");
  EXPECT_TRUE(contains(pw, "DL1ABC via DB0TST    sysop ok")) << pw;
  EXPECT_TRUE(contains(pw, "DL1XYZ via DB0TST    sysop failure")) << pw;
  EXPECT_FALSE(contains(pw + traces() + read_file("trace/cmdlog.vrn"), "Secret9"));
}

TEST_F(Login, UserPasswordChallengeOfEachType) {
  const std::string password = "Geheim2718Passwort";
  with_logind([&] {
    seed_user("DL1KOR", [&](user_t& u) {
      std::snprintf(u.password, sizeof u.password, "%s", password.c_str());
      u.loginpwtype = pw_korven;
    });
    seed_user("DL1MDF", [&](user_t& u) {
      std::snprintf(u.password, sizeof u.password, "%s", password.c_str());
      u.loginpwtype = pw_md5;
    });
    auto korven = call_in("DL1KOR");
    ASSERT_TRUE(korven.expect("DB0TST> "));
    ASSERT_TRUE(korven.expect("\r"));
    lb.remote_send(korven.conn, "a" + korven_reply(korven.got, password) + "b\r");
    ASSERT_TRUE(korven.expect("=>")) << korven.got;
    ASSERT_TRUE(korven.leave());

    auto md = call_in("DL1MDF");
    ASSERT_TRUE(md.expect("]\r"));
    std::size_t at = md.got.find("DB0TST> [");
    ASSERT_NE(at, std::string::npos) << md.got;
    std::string digits = md.got.substr(at + 9, 10);
    char hex[md_hex_size];
    md_text_hex(5, (digits + password).c_str(), hex);
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    lb.remote_send(md.conn, upper + "\r");   // upper-case hexadecimal is accepted
    ASSERT_TRUE(md.expect("=>")) << md.got;
    ASSERT_TRUE(md.leave());

    auto failed = call_in("DL1KOR");
    ASSERT_TRUE(failed.expect("DB0TST> "));
    lb.remote_send(failed.conn, "wrong\r");
    ASSERT_TRUE(failed.gone());
    EXPECT_FALSE(contains(failed.got, "=>"));
  });
  std::string logs = read_file("trace/pwlog.vrn");
  EXPECT_TRUE(contains(logs, "DL1KOR via DB0TST    userpw failure")) << logs;
  logs += traces() + read_file("trace/cmdlog.vrn");
  EXPECT_FALSE(contains(logs, "Geheim")) << logs;
}

TEST_F(Login, TextFilesMacrosNewsAndLoginCommands) {
  write_file("msg/ctext.gb", "Welcome %c at %m.\n");
  write_file("msg/qtext.gb", "73 de %m\n");
  write_file("msg/aktuell.gb", "Field day on Sunday.\n");
  write_file("issue.vrn", "");
  with_logind([&] {
    seed_user("G4ABC", [](user_t& u) {
      std::snprintf(u.command, sizeof u.command, "%s", "WHOAMI,TIME");
      std::snprintf(u.name, sizeof u.name, "%s", "Ann");
    });
    auto st = call_in("G4ABC");
    ASSERT_TRUE(st.expect("=>"));
    EXPECT_TRUE(contains(st.got, "Welcome G4ABC at DB0TST.")) << st.got;
    EXPECT_TRUE(contains(st.got, "Hello Ann.")) << st.got;
    EXPECT_TRUE(contains(st.got, "Field day on Sunday.")) << st.got;
    EXPECT_TRUE(contains(st.got, "You are Ann (G4ABC).")) << st.got;   // a login command
    ASSERT_TRUE(st.command("AKTUELL"));
    EXPECT_TRUE(contains(st.got, "Field day on Sunday.")) << st.got;
    st.got.clear();
    lb.remote_send(st.conn, "QUIT\r");
    ASSERT_TRUE(st.gone());
    EXPECT_TRUE(contains(st.got, "73 de DB0TST")) << st.got;
    // the news are not shown again at the next login
    auto again = call_in("G4ABC");
    ASSERT_TRUE(again.expect("=>"));
    EXPECT_FALSE(contains(again.got, "Field day")) << again.got;
    EXPECT_TRUE(contains(again.got, "Last login ")) << again.got;
  });
}

}  // namespace
