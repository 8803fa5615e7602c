// The routing decision: tables of mails against forward configurations
// (longest match, exact mailbox callsign, "**" and "DB*", option R with
// *BOARD, area addresses, the own callsign inside and outside a forward
// session, the full forward line), the retries with convat.vrn and the
// addressee's home mailbox, and the send-time check of queued mails.
#include "forward/routing.h"

#include <gtest/gtest.h>
#include <string>
#include "forward/forward_fixture.h"
#include "forward/hadr.h"
#include "util/time.h"

namespace {

struct route_case {
  const char* to;
  const char* at;
  int expected;
  const char* fwdlist;     // expected forward line
  const char* at_after;    // the @-address afterwards (null: unchanged)
};

struct Routing : ForwardHome {
  void SetUp() override {
    ForwardHome::SetUp();
    m.hadrstore = 2;
    in_task([] {
      hadr_load();
      // addresses learned from R: lines of received mails
      update_hadr("R:240514/1000z @:DB0OTH.#NRW.DEU.EU", 1, 0);
      update_hadr("R:240514/1000z @:DL0THR.#NRW.DEU.EU", 1, 0);
      update_hadr("R:240514/1000z @:F6ABC.#LYO.FRA.EURO", 1, 0);
    });
  }
  void TearDown() override {
    m.hadrstore = 0;
    ForwardHome::TearDown();
  }
  static int scan(const std::string& board, const std::string& header, const std::string& rlines,
                  const char* partner) {
  static int rc;
  rc = -1;
  std::string text = header + "\n" + std::string(168, '.') + "\n" +
                     std::string(252, '.') + "\nSubject\n" + rlines + "\nText\n";
  std::string call = partner;
  std::string b = board;
  in_task([&] {
    session_t* s = current_session;
    lookupboard(b.c_str(), 1);
    board_paths();
    std::string name = write_mail_file(s->boarddir, t0, text);
    mail_paths(name.c_str());
    std::strcpy(s->call, call.c_str());
    std::FILE* f = s_fopen(s->mailpath, "srb");
    int i = fwdpartnerindex(call.c_str());
    rc = fwd_scanheader(f, i >= 0 ? fwdpartners[i] : *fpara());
  });
  return rc;
}
  static void run(const route_case* cases, std::size_t n, int sendmode = 0) {
    in_task([&] {
      session_t* s = current_session;
      s->sendmode = sendmode;
      for (std::size_t i = 0; i < n; i++) {
        const route_case& c = cases[i];
        s->mail = mailheader_t{};
        std::strcpy(s->mail.at, c.at);
        int r = weiterleiten(0, c.to);
        EXPECT_EQ(r, c.expected) << c.to << " @ " << c.at;
        EXPECT_STREQ(s->mail.fwdlist, c.fwdlist) << c.to << " @ " << c.at;
        if (c.at_after) {
          EXPECT_STREQ(s->mail.at, c.at_after) << c.to << " @ " << c.at;
        }
      }
    });
  }
};

}  // namespace

TEST_F(Routing, PersonalMailsByTheLongestMatch) {
  load_fwd("DB0AAA\n     .#NRW.DEU.EU\nDB0BBB\n     DB0OTH\nDB0CCC\n     .FRA.EU\n"
           "DB0DDD\n     .#LYO.FRA.EU\nDB0EEE\n     DB*\n");
  const route_case cases[] = {
      {"DL1ABC", "DL0THR", 1, "DB0AAA ", "DL0THR.#NRW.DEU.EU"},   // expanded, region .#NRW
      {"DL1ABC", "DB0OTH", 1, "DB0BBB ", "DB0OTH.#NRW.DEU.EU"},     // the exact callsign wins
      {"DL1ABC", "DB0OTH.#NRW.DEU.EU", 1, "DB0BBB ", nullptr},
      {"DL1ABC", "F6ABC", 1, "DB0DDD ", "F6ABC.#LYO.FRA.EU"},     // .EURO became .EU; the longer wins
      {"DL1ABC", "F6XYZ.FRA.EU", 1, "DB0CCC ", nullptr},
      {"DL1ABC", "DB0ZZZ", 1, "DB0EEE ", "DB0ZZZ"},               // second pass: DB*
      {"DL1ABC", "OE1XYZ", 0, "", nullptr},                       // nothing matches
      {"DL1ABC", "EU", 0, "", nullptr},                           // personal mail to an area
      {"DL1ABC", "X", 0, "", nullptr},                            // invalid address
      {"DL1ABC", "DB0TST", 2, "", nullptr},                       // own callsign: local
      {"DL1ABC", "DB0TST.#BAY.DEU.EU", 2, "", nullptr},
      {"DL1ABC", "", 0, "", nullptr},                             // no home mailbox known
  };
  run(cases, std::size(cases));
}

TEST_F(Routing, StarStarCatchesEverythingTheFirstPassLeaves) {
  load_fwd("DB0AAA\n     .#NRW.DEU.EU\nDB0EEE\n     DB*\nDB0FFF\n     **\n");
  const route_case cases[] = {
      {"DL1ABC", "DL0THR", 1, "DB0AAA ", nullptr},
      {"DL1ABC", "OE1XYZ", 1, "DB0FFF ", nullptr},
      {"DL1ABC", "DB0ZZZ", 1, "DB0FFF ", nullptr},
      {"ALL", "XX", 1, "DB0FFF ", nullptr},
  };
  run(cases, std::size(cases));
}

TEST_F(Routing, BulletinsByAreaAndBoard) {
  load_fwd("DB0AAA\n     WW EU\nDB0BBB\n     WW -R *SAT\nDB0CCC\n     WW *KEPS\n");
  const route_case cases[] = {
      {"ALL", "WW", 1, "DB0AAA DB0CCC ", nullptr},           // R: only its boards
      {"SAT", "WW", 1, "DB0AAA DB0BBB DB0CCC ", nullptr},
      {"KEPS", "WW", 1, "DB0AAA ", nullptr},                 // *KEPS without R keeps KEPS away
      {"ALL", "EU", 1, "DB0AAA ", nullptr},
      {"ALL", "DEU", 0, "", nullptr},
      {"ALL", "", 2, "", nullptr},                           // no address: stays here
      {"ALL", "DB0TST", 2, "", nullptr},
  };
  run(cases, std::size(cases));
  run(cases + 6, 1, 1);   // a bulletin @ own callsign stays also in a forward session
}

TEST_F(Routing, OwnCallsignInAForwardSessionGoesByTheHomeMailbox) {
  load_fwd("DB0BBB\n     DB0OTH\n");
  forward_hooks.mybbs_lookup = [](const char* call, char* at, std::size_t size, int) {
    if (!at[0] && std::strcmp(call, "DL1ABC") == 0) std::snprintf(at, size, "DB0OTH");
    return at[0] ? 1 : 0;
  };
  const route_case in_session[] = {{"DL1ABC", "DB0TST", 1, "DB0BBB ", "DB0OTH.#NRW.DEU.EU"},
                                   {"DL1ABC", "", 1, "DB0BBB ", nullptr}};
  run(in_session, std::size(in_session), 1);
  const route_case local[] = {{"DL1ABC", "DB0TST", 2, "", nullptr}};
  run(local, std::size(local), 0);
}

TEST_F(Routing, RetriesWithConvatAndTheStoredHomeMailbox) {
  load_fwd("DB0AAA\n     WW\nDB0BBB\n     DB0OTH\n");
  write_file("convat.vrn", "WORLD WW\n");
  store_hooks.user_fields = [](const char* call, user_view* u) {
    *u = user_view{};
    if (!call) return 0;   // no session user here
    if (std::strcmp(call, "DL1XYZ") != 0) return 0;
    std::strcpy(u->mybbs, "DB0OTH");
    return 1;
  };
  const route_case cases[] = {
      {"ALL", "WORLD", 1, "DB0AAA ", "WW"},
      {"DL1XYZ", "UNKNWN", 1, "DB0BBB ", "DB0OTH.#NRW.DEU.EU"},
      {"DL1ABC", "UNKNWN", 0, "", "UNKNWN"},
  };
  run(cases, std::size(cases));
}

TEST_F(Routing, TwentyThreePartnersFillTheForwardLine) {
  std::string text;
  for (int i = 0; i < 23; i++) text += "DB" + std::to_string(i % 10) + "Q" + std::string(2, 'A' + i) + "\n     WW\n";
  load_fwd(text);
  in_task([] {
    session_t* s = current_session;
    std::strcpy(s->mail.at, "WW");
    EXPECT_EQ(weiterleiten(0, "ALL"), 1);
    EXPECT_EQ(std::strlen(s->mail.fwdlist), 23u * 7);   // every partner, within 167 characters
  });
}

TEST_F(Routing, SendTimeChecks) {
  load_fwd("DB0AAA\n     WW\nDB0BIG\n     WW -B2000 -K -M -N -L\nDB0SML\n     WW -B500\n");
  m.oldestfwd = 30;
  char old[32], recent[32];
  std::time_t now = nowutc();
  auto stamp = [](std::time_t t, char* out) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::snprintf(out, 32, "%02d%02d%02d/%02d%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min);
  };
  stamp(now - 31 * 86400, old);
  stamp(now - 3600, recent);
  std::string own = std::string("R:") + recent + "z @:DB0TST.#BAY.DEU.EU\n";
  std::string aged = std::string("R:") + old + "z @:DB0XYZ.#NRW.DEU.EU";
  std::string fresh = std::string("R:") + recent + "z @:DB0XYZ.#NRW.DEU.EU";
  // size code "!!&" is about 3 kB; "!!!" is 0
  const std::string big = "SAT < DL1ABC @WW $BID1 #000 030 %!!&!! =!!! |B!!!!!!!!!!!!!!! ";
  const std::string bul = "SAT < DL1ABC @WW $BID1 #000 030 %!!!!! =!!! |B!!!!!!!!!!!!!!! ";
  const std::string bul7 = "SAT < DL1ABC @WW $BID1 #000 030 %!!!!! =!!! |B!!!6!!!!!!!!!!! ";
  const std::string nobid = "SAT < DL1ABC @WW #000 030 %!!!!! =!!! |B!!!!!!!!!!!!!!! ";
  const std::string from_aaa = "SAT < DL1ABC ~DB0AAA @WW $BID1 #000 030 %!!!!! =!!! |B!!!!!!!!!!!!!!! ";
  const std::string binary = "SAT < DL1ABC @WW $BID1 #000 030 %!!!!! =!!\" |B!!!!!!!!!!!!!!! ";
  const std::string pers = "DL1XYZ < DL1ABC @DB0XYZ $BID2 #000 030 %!!!!! =!!! |P!!!!!!!!!!!!!!! ";
  const std::string pers7 = "DL1XYZ < DL1ABC @DB0XYZ $BID2 #000 030 %!!!!! =!!! |P!!!7!!!!!!!!!!! ";
  struct {
    std::string board, header, rlines;
    const char* partner;
    int expected;
  } cases[] = {
      {"SAT", bul, fresh, "DB0AAA", 1},
      {"SAT", big, fresh, "DB0BIG", 0},           // larger than -B2000
      {"SAT", big, fresh, "DB0SML", 1},           // -B500 has no effect
      {"SAT", bul7, fresh, "DB0BIG", 0},          // -M: no 7plus bulletins
      {"SAT", nobid, fresh, "DB0AAA", 0},         // a bulletin without BID is held
      {"SAT", from_aaa, fresh, "DB0AAA", 0},      // never back to where it came from
      {"SAT", binary, fresh, "DB0AAA", 0},        // binary part, the partner may not get it
      {"SAT", bul, own + fresh, "DB0AAA", 1},     // passed here once
      {"SAT", bul, own + own + fresh, "DB0AAA", 0},   // a loop
      {"SAT", bul, fresh + "\n" + aged, "DB0AAA", 0}, // the oldest line is 31 days old
      {"SAT", bul, "R:031217/1200 @:DB0TST.#BAY.DEU.EU\nR:031217/1200 @:DB0TST.#BAY.DEU.EU", "DB0AAA", 1},
      {"DL1XYZ", pers, own + own + own + aged, "DB0AAA", 1},   // personal: three passes, never too old
      {"DL1XYZ", pers, own + own + own + own + fresh, "DB0AAA", 0},
      {"DL1XYZ", pers7, fresh, "DB0BIG", 0},      // -N: held
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan(c.board, c.header, c.rlines, c.partner), c.expected) << c.header << " / " << c.rlines << " to " << c.partner;
  }
  std::string holds = read_file("trace/sfhold.vrn");
  EXPECT_NE(holds.find("#E DB0AAA:DL1ABC > SAT    @ WW $ no bid"), std::string::npos) << holds;
  EXPECT_NE(holds.find("#L DB0AAA:DL1ABC > DL1XYZ @ DB0XYZ $BID2 fwd loop"), std::string::npos) << holds;
  EXPECT_NE(holds.find("#M DB0BIG:DL1ABC > DL1XYZ @ DB0XYZ $BID2 no 7plus fwd"), std::string::npos) << holds;
}

TEST_F(Routing, BinaryPartsByTheSidAndThePartnerOptions) {
  load_fwd("DB0AAA\n     WW\nDB0III\n     WW -I\nDB0KKK\n     WW -K\nDB0LLL\n     WW -L\n");
  m.oldestfwd = 30;
  std::time_t now = nowutc();
  std::tm tm{};
  gmtime_r(&now, &tm);
  char rline[64];
  std::snprintf(rline, sizeof rline, "R:%02d%02d%02d/%02d%02dz @:DB0XYZ.#NRW.DEU.EU", tm.tm_year % 100,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
  // "=!!\"": a binary part at offset 1
  const std::string bul = "SAT < DL1ABC @WW $BID1 #000 030 %!!!!! =!!\" |B!!!!!!!!!!!!!!! ";
  const std::string pers = "DL1XYZ < DL1ABC @DB0XYZ $BID2 #000 030 %!!!!! =!!\" |P!!!!!!!!!!!!!!! ";
  static int sid = 0;   // what the partner's SID allows: 1 personal mails (B), 2 all (D)
  forward_hooks.sid_binary = [](int personal) { return sid == 2 || (sid == 1 && personal) ? 1 : 0; };
  struct {
    const char* board;
    const std::string& header;
    int sid;
    const char* partner;
    int expected;
  } cases[] = {
      {"DL1XYZ", pers, 0, "DB0AAA", 0},   // no B, no D: held "no binary fwd"
      {"DL1XYZ", pers, 1, "DB0AAA", 1},   // B: personal mails may go
      {"SAT", bul, 1, "DB0AAA", 0},       // ... bulletins not
      {"SAT", bul, 2, "DB0AAA", 1},       // D: every mail
      {"SAT", bul, 0, "DB0III", 1},       // option I: although the SID says no
      {"SAT", bul, 2, "DB0KKK", 0},       // K: no binary bulletins
      {"DL1XYZ", pers, 2, "DB0KKK", 1},
      {"DL1XYZ", pers, 2, "DB0LLL", 0},   // L: personal ones held "no bin fwd"
      {"SAT", bul, 2, "DB0LLL", 1},
  };
  for (const auto& c : cases) {
    sid = c.sid;
    EXPECT_EQ(scan(c.board, c.header, rline, c.partner), c.expected) << c.board << " sid " << c.sid << " to " << c.partner;
  }
  std::string holds = read_file("trace/sfhold.vrn");
  EXPECT_NE(holds.find("#B DB0AAA:DL1ABC > DL1XYZ @ DB0XYZ $BID2 no binary fwd"), std::string::npos) << holds;
  EXPECT_NE(holds.find("#K DB0LLL:DL1ABC > DL1XYZ @ DB0XYZ $BID2 no bin fwd"), std::string::npos) << holds;
}
