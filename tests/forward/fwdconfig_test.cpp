// Forward configuration: reading fwd.vrn into the partner and destination
// tables with its limits and line errors, the sample file, hostile lines,
// strip_hadr, isforwardtime, fpara and the two listings.
#include "forward/fwdconfig.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "forward/forward_fixture.h"
#include "util/time.h"

namespace {

struct FwdConfig : ForwardHome {
  static std::vector<std::string> dests() {
    std::vector<std::string> out;
    char name[fwd_dest_name_max + 1];
    for (int off = 0; (off = fwddest_next(off, name)) >= 0;) out.emplace_back(name);
    return out;
  }
  static uint32_t mask_of(const std::string& dest) {
    std::vector<std::string> d = dests();
    for (std::size_t i = 0; i < d.size(); i++)
      if (d[i] == dest) return fwddest.masks[i];
    return 0;
  }
};

}  // namespace

TEST_F(FwdConfig, PartnerAndDestinationLines) {
  std::string told = load_fwd(
      "; comment line\n"
      "db0aaa\n"                                    // only a callsign: passive, never due
      "DB0BBB - DB0BBB-8 DIGI-2 ; connect path\n"
      "     WW,EU .DEU.EU .#NRW.DEU.EU -B500 -o\n"
      "DB0CCC AAAAAAAAAAAAAAAAAAAAAAAA\n"
      "     ww DB0AAA db0bbb.#BAY.DEU.EU\n"
      "DUMMY\n"
      "     XX\n");
  EXPECT_NE(told.find("initfwdlist: 4 partners, 7 destinations."), std::string::npos) << told;
  ASSERT_EQ(fwdpartner_count, 4);
  EXPECT_STREQ(fwdpartners[0].call, "DB0AAA");
  EXPECT_STREQ(fwdpartners[0].times, "");
  EXPECT_STREQ(fwdpartners[0].path, "");
  EXPECT_EQ(fwdpartners[0].linkstate, 0);
  EXPECT_STREQ(fwdpartners[1].times, "APAAAAAAAAAAAAAAAAAAAAAA");
  EXPECT_STREQ(fwdpartners[1].path, "DB0BBB-8 DIGI-2 ");
  EXPECT_EQ(fwdpartners[1].linkstate, 1);
  EXPECT_EQ(fwdpartners[1].maxsize, 500);
  EXPECT_EQ(fwdpartners[1].options, fwdopt('B') | fwdopt('O'));
  EXPECT_EQ(fwdpartners[4].call[0], 0);   // the record after the last stays empty
  // own region dropped; .#NRW kept; same name on two partners: one entry, two bits;
  // DUMMY gets no destination of its own call
  EXPECT_EQ(dests(), (std::vector<std::string>{"DB0AAA", "DB0BBB", "WW", "EU", ".#NRW", "DB0CCC", "XX"}));
  EXPECT_EQ(mask_of("WW"), 0b110u);
  EXPECT_EQ(mask_of("DB0AAA"), 0b101u);
  EXPECT_EQ(mask_of("DB0BBB"), 0b110u);   // db0bbb.#BAY.DEU.EU is stripped to DB0BBB
  EXPECT_EQ(mask_of("XX"), 0b1000u);
  EXPECT_EQ(fwdpartnerindex("DB0CCC"), 2);
  EXPECT_EQ(fwdpartnerindex("db0ccc"), -1);
  EXPECT_EQ(fwdpartnerindex("DUMMY"), -1);
}

TEST_F(FwdConfig, LineErrorsLeaveNoPartner) {
  struct {
    const char* text;
    int line;
  } bad[] = {
      {"DB0AAA\nDB0TOOLONG\n", 2},                  // callsign too long
      {"DB0AAA\nNOCALL\n", 2},                      // not a callsign
      {"DB0AAA\nDB0BBB ABC\n", 2},                  // hour letters neither 24 nor "-"
      {"DB0AAA\nDB0BBB - ABCDEFGHIJKLMNOP\n", 2},   // path token of 16 characters
      {"DB0AAA\n\nDB0BBB - A1234567890123 B1234567890123 C1234567890123 D1234567890123 "
       "E1234567890123 F1234567890123 G1234567890123\n", 3},   // path of 105 characters
      {"     WW\nDB0AAA\n", 1},                     // destination before any partner
      {"DB0AAA\n     WW\nDB0BBB\nDB0-X\n", 4},    // an error in the last line
  };
  for (const auto& c : bad) {
    std::string told = load_fwd(c.text);
    EXPECT_EQ(fwdpartner_count, 0) << c.text;
    EXPECT_EQ(fwddest.count, 0) << c.text;
    std::string expected = "initfwdlist: line " + std::to_string(c.line) + " error.";
    EXPECT_NE(told.find(expected), std::string::npos) << c.text << told;
  }
}

TEST_F(FwdConfig, PartnerAndDestinationLimits) {
  std::string text;
  for (int i = 0; i < 24; i++) text += "DB" + std::to_string(i % 10) + "P" + std::string(1, 'A' + i) + "\n     D" + std::to_string(i) + "\n";
  std::string told = load_fwd(text);
  EXPECT_EQ(fwdpartner_count, 23);
  EXPECT_EQ(fwddest.count, 46);
  EXPECT_NE(told.find("T187"), std::string::npos);
  EXPECT_EQ(fwdpartnerindex("DB3PX"), -1);
  // 249 destinations at most; the load goes on with the next line
  text = "DB0AAA\n";
  for (int i = 0; i < 260; i++) text += "     N" + std::to_string(i) + "\n";
  text += "DB0BBB\n";
  told = load_fwd(text);
  EXPECT_EQ(fwddest.count, 249);
  EXPECT_NE(told.find("T186"), std::string::npos);
  EXPECT_EQ(fwdpartner_count, 1);   // DB0BBB's own call no longer fits: it is not used
}

TEST_F(FwdConfig, MissingFileGivesTheSample) {
  load_fwd("DB0AAA\n");
  unlink("fwd.vrn");
  in_task([] { initfwdlist(); });
  EXPECT_EQ(fwdpartner_count, 0);
  std::string sample = read_file("fwd.vrn");
  EXPECT_EQ(std::count(sample.begin(), sample.end(), '\n'), 5);
  EXPECT_EQ(sample.rfind(";sample fwd file\n;\n;", 0), 0u);
  in_task([] { initfwdlist(); });   // the sample itself loads without error
  EXPECT_EQ(fwdpartner_count, 0);
}

TEST_F(FwdConfig, HostileLinesNeverOverflow) {
  std::string longline(400, 'X');
  std::string text = "DB0AAA - " + longline + "\n";   // over-long: cut to 127, path token too long
  load_fwd(text);
  EXPECT_EQ(fwdpartner_count, 0);
  std::string ctl = "DB0AAA\n     \x01\x02\x7f\xff WW\x1b" + std::string(200, 'Y') + "\n";
  load_fwd(ctl);
  EXPECT_EQ(fwdpartner_count, 1);
  for (const std::string& d : FwdConfig::dests()) EXPECT_LE(d.size(), 39u);
  // truncated at every position: never a crash, at most one partner
  std::string good = "DB0AAA - DB0AAA-8\n     WW -B5000\n";
  for (std::size_t n = 0; n <= good.size(); n++) {
    load_fwd(good.substr(0, n));
    EXPECT_LE(fwdpartner_count, 1);
  }
}

TEST_F(FwdConfig, StripHadr) {
  std::strcpy(m.boxaddress, "MYCALL.#BAY.DEU.EU");
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"OTHER.#NRW.DEU.EU", "OTHER.#NRW"}, {"DEU.EU", "DEU"},   {".DEU.EU", ""},
      {"MYCALL.#BAY.DEU.EU", "MYCALL"},    {"WW", "WW"},        {".#LYO.FRA.EU", ".#LYO.FRA"},
      {".FRA.EU", ".FRA"},                 {"", ""},
  };
  for (const auto& c : cases) {
    char s[40];
    std::strcpy(s, c.in);
    strip_hadr(s);
    EXPECT_STREQ(s, c.out) << c.in;
  }
}

TEST_F(FwdConfig, ForwardTimeByHourLetter) {
  int hour = static_cast<int>((nowutc() % 86400) / 3600);
  auto times = [&](char c) {
    std::string t(24, 'X');
    t[static_cast<std::size_t>(hour)] = c;
    return t;
  };
  load_fwd("DB0ACT " + times('A') + " DB0ACT-8\nDB0POL " + times('P') + "\nDB0USR " + times('U') +
           " DB0USR\nDB0NON " + times('-') + " DB0NON\nDB0NEV\n");
  struct {
    const char* call;
    int personal, bulletin, erase, poll;
  } cases[] = {
      {"DB0ACT", 2, 2, 2, 0}, {"db0pol", 1, 1, 1, 1}, {"DB0USR", 2, 0, 0, 0},
      {"DB0NON", 0, 0, 0, 0}, {"DB0NEV", 0, 0, 0, 0}, {"NOBODY", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isforwardtime(c.call, fwdkind_personal), c.personal) << c.call;
    EXPECT_EQ(isforwardtime(c.call, fwdkind_bulletin), c.bulletin) << c.call;
    EXPECT_EQ(isforwardtime(c.call, fwdkind_erase), c.erase) << c.call;
    EXPECT_EQ(isforwardtime(c.call, fwdkind_poll), c.poll) << c.call;
  }
}

TEST_F(FwdConfig, FparaForPartnersUsersAndStrangers) {
  load_fwd("DB0AAA - DB0AAA-8\nDB0BBB\n");
  m.fwdssid = 3;
  forward_hooks.user_path = [](const char* call, char* out) { std::strcpy(out, std::strcmp(call, "DL1XYZ") ? "\1" : "DL1XYZ-2"); };
  in_task([] {
    session_t* s = current_session;
    std::strcpy(s->call, "DB0BBB-1");
    EXPECT_STREQ(fpara()->call, "DB0BBB");
    std::strcpy(s->call, "DL1ZZZ");
    s->sendmode = 0;
    EXPECT_STREQ(fpara()->call, "DB0AAA");   // a user session: the first record
    s->sendmode = 2;
    std::strcpy(s->call, "DL1XYZ");
    fwdpartner* p = fpara();
    EXPECT_STREQ(p->call, "DL1XYZ");
    EXPECT_STREQ(p->path, "DL1XYZ-2");
    EXPECT_STREQ(p->times, "AAAAAAAAAAAAAAAAAAAAAAAA");
    EXPECT_EQ(p->ssid, 3);
    std::strcpy(s->call, "DL1PAS");
    EXPECT_STREQ(fpara()->path, "");   // the passive mark counts as no path
  });
  forward_hooks.user_path = nullptr;
}

TEST_F(FwdConfig, Listings) {
  load_fwd("DB0AAA - DB0AAA-8\n     WW EU -B5000 -D\nDB0BBB\n     WW\n");
  in_task([] {
    std::string path = output_of([] { printfwdlist(""); });
    EXPECT_EQ(path,
              "\n; BBS  012345678901234567890123 Path\nDB0AAA APAAAAAAAAAAAAAAAAAAAAAA DB0AAA-8 \n"
              " -B5000 -D\n DB0AAA WW EU\n"
              "\n; BBS  012345678901234567890123 Path\nDB0BBB  \n WW DB0BBB\n\n");
    EXPECT_EQ(output_of([] { printfwdlist("bbb"); }).find("DB0AAA"), std::string::npos);
    EXPECT_EQ(output_of([] { dirfwdlist(""); }),
              "DB0AAA              WW                  EU                  DB0BBB             \n\n");
    EXPECT_EQ(output_of([] { dirfwdlist("W"); }), "                 WW : DB0AAA DB0BBB \n\n");
  });
}
