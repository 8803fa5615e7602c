// White pages and erase messages: the checksum, the m and w lines and the
// partners "$EM", "$WP" and "THEBOX" select, the W and FBB entries parsed
// back (with damaged fields, control bytes and truncation anywhere), the
// white-pages mail per partner, reading a received one, and remote erases
// under the remerase rules.
#include "forward/whitepages.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "forward/bid.h"
#include "forward/forward_fixture.h"
#include "forward/fwd_int.h"
#include "forward/hadr.h"
#include "util/time.h"

namespace {

std::string m_line(const wpentry& e) {
  char out[400];
  wpline_m(e, out, sizeof out);
  return out;
}

// A valid entry for the tests to vary. Name and location contain a blank, which needs quotes in
// the W form and, for the name, a hyphen in the FBB form.
wpentry sample_entry(std::time_t t) {
  wpentry e{};
  std::strcpy(e.call, "DL1ABC");
  std::strcpy(e.bid, "123456DB0TST");
  std::strcpy(e.mybbs, "DB0TST.#BAY.DEU.EU");
  e.time = t;
  std::strcpy(e.setby, "DL1ABC");
  e.hops = 1;
  std::strcpy(e.name, "Hans Peter");
  std::strcpy(e.zip, "80331");
  std::strcpy(e.location, "Munich Centre");
  return e;
}

// Fixture with a BID database, opened in a task after the limit of 1000 BIDs is set.
struct WhitePages : ForwardHome {
  void SetUp() override {
    ForwardHome::SetUp();
    m.maxbids = 1000;
    m.hadrstore = 2;
    in_task([] { bidinit(); });
  }
};

}  // namespace

TEST(WpSum, TheVersionLineAndItsChecksum) {
  // The bytes are added up: 56 + 20 + 31 + 30 hex is D7.
  EXPECT_EQ(wpsum("V 10"), 0xD7u);
  EXPECT_EQ(wpsum(""), 0u);
  EXPECT_EQ(wpsum("\xff\xff"), 0xFEu);   // kept to 8 bits
}

TEST(WpLines, TheWFormParsedBack) {
  std::time_t now = nowutc();
  wpentry e = sample_entry(now - 100);
  std::string line = m_line(e);
  char sum[3];
  // The checksum covers the text behind the two digits and the blank, without the newline: 3
  // characters in front and 1 at the end, hence size - 4.
  std::snprintf(sum, sizeof sum, "%02X", wpsum(line.substr(3, line.size() - 4).c_str()));
  EXPECT_EQ(line, std::string(sum) + " M DL1ABC DB0TST.#BAY.DEU.EU 123456DB0TST " + std::to_string(now - 100) +
                      " DL1ABC 1 \"Hans Peter\" 80331 \"Munich Centre\"\n");
  wpentry back;
  // wpparse_m wants the bare fields, so the letter M and its blank go too: 5 characters in front,
  // 1 at the end.
  ASSERT_EQ(wpparse_m(line.substr(5, line.size() - 6).c_str(), back), 1);
  EXPECT_STREQ(back.call, "DL1ABC");
  EXPECT_STREQ(back.mybbs, "DB0TST.#BAY.DEU.EU");
  EXPECT_STREQ(back.bid, "123456DB0TST");
  EXPECT_EQ(back.time, now - 100);
  EXPECT_STREQ(back.name, "Hans Peter");
  EXPECT_STREQ(back.location, "Munich Centre");
  EXPECT_EQ(back.hops, 1);

  hadr_wp b{};
  std::strcpy(b.haddr, "DB0AAA.#NRW.DEU.EU");
  b.version = 10;
  std::strcpy(b.versiontext, "0");
  std::strcpy(b.sysop, "DL9SYS");
  std::strcpy(b.proto, "AX25");
  std::strcpy(b.addr, "DB0AAA-8");
  b.time = now;
  b.hops = 3;
  char out[400];
  wpline_b(b, out, sizeof out);
  std::string bl = out;
  EXPECT_EQ(bl.substr(2), " B DB0AAA.#NRW.DEU.EU 10 0 DL9SYS AX25 DB0AAA-8 " + std::to_string(now) + " 3\n");
  hadr_wp bb;
  ASSERT_EQ(wpparse_b(bl.substr(5, bl.size() - 6).c_str(), bb), 1);
  EXPECT_STREQ(bb.addr, "DB0AAA-8");
  EXPECT_EQ(bb.time, now);
  EXPECT_EQ(bb.hops, 3);

  wperase x{};
  std::strcpy(x.area, "EU");
  std::strcpy(x.from, "DB0AAA");
  std::strcpy(x.ebid, "EEEEEEDB0AAA");
  std::strcpy(x.tbid, "TTTTTTDB0AAA");
  std::strcpy(x.by, "DL1ABC");
  x.hops = 2;
  std::strcpy(x.text, "#K");
  wpline_e(x, out, sizeof out);
  std::string el = out;
  EXPECT_EQ(el.substr(2), " E EU DB0AAA EEEEEEDB0AAA TTTTTTDB0AAA DL1ABC 2 \"#K\"\n");
  wperase xb;
  ASSERT_EQ(wpparse_e(el.substr(5, el.size() - 6).c_str(), xb), 1);
  EXPECT_STREQ(xb.tbid, "TTTTTTDB0AAA");
  EXPECT_STREQ(xb.text, "#K");
}

TEST(WpParse, FieldLimitsOfTheMEntry) {
  std::string t = std::to_string(nowutc() - 1000);
  // One second beyond wp_age_max, so the row tests the limit closely; time passing during the test
  // only makes it older.
  std::string old = std::to_string(nowutc() - wp_age_max - 1);
  // A row holds the fields behind the letter M, whether they are accepted, and the name expected
  // then. The valid rows show how fields are adjusted: callsign and BID in capitals, a quoted
  // empty name read as ?, a name cut to 14 characters.
  struct row {
    std::string fields;
    int valid;
    const char* name;
  } rows[] = {
      {"DL1ABC DB0TST 123456DB0TST " + t + " DL1ABC 1 \"Hans\" 80331 \"Munich\"", 1, "Hans"},
      {"dl1abc db0tst 123456db0tst " + t + " DL1ABC 1 \"\" \"\" \"\"", 1, "?"},
      {"DL1ABC DB0TST 123456DB0TST " + t + " DL1ABC 1 \"A very long name here\" 1 \"x\"", 1, "A very long na"},
      {"NOCALL DB0TST 123456DB0TST " + t + " DL1ABC 1 \"Hans\" 1 \"x\"", 0, ""},      // no callsign
      {"DL1ABCD DB0TST 123456DB0TST " + t + " DL1ABC 1 \"Hans\" 1 \"x\"", 0, ""},     // 7 characters
      {"DL1ABC SAT 123456DB0TST " + t + " DL1ABC 1 \"Hans\" 1 \"x\"", 0, ""},         // a board
      {"DL1ABC DB0TST 1234 " + t + " DL1ABC 1 \"Hans\" 1 \"x\"", 0, ""},              // BID of 4
      {"DL1ABC DB0TST 123456DB0TSTX " + t + " DL1ABC 1 \"Hans\" 1 \"x\"", 0, ""},     // BID of 13
      {"DL1ABC DB0TST 123456DB0TST " + old + " DL1ABC 1 \"Hans\" 1 \"x\"", 0, ""},    // too old
      {"DL1ABC DB0TST 123456DB0TST 0 DL1ABC 1 \"Hans\" 1 \"x\"", 0, ""},
      {"DL1ABC DB0TST 123456DB0TST 12x4 DL1ABC 1 \"Hans\" 1 \"x\"", 0, ""},
      {"DL1ABC DB0TST 123456DB0TST " + t + " DL1ABC 0 \"Hans\" 1 \"x\"", 0, ""},      // no hops
      {"DL1ABC DB0TST 123456DB0TST " + t + " DL1ABC -3 \"Hans\" 1 \"x\"", 0, ""},
      {"DL1ABC DB0TST@X 123456DB0TST " + t + " DL1ABC 1 \"Hans\" 1 \"x\"", 0, ""},    // '@'
      {"DL1ABC DB0TST 123456DB0TST " + t + " DL1ABC 1 \"Hans\" 1 \"x", 0, ""},        // no closing quote
      {"DL1ABC DB0TST 123456DB0TST " + t + " DL1ABC 1 \"Hans\" 1", 0, ""},            // missing field
      {"DL1ABC DB0TST 123456DB0TST " + t + " DL1ABC 1 \"Hans\" 1 \"x\" more", 0, ""}, // one too many
      {"DL1ABC DB0TST 123456DB0TST " + t + " DL1ABC 1 \"Ha\"ns 1 \"x\"", 0, ""},
  };
  for (const row& r : rows) {
    wpentry e;
    EXPECT_EQ(wpparse_m(r.fields.c_str(), e), r.valid) << r.fields;
    if (r.valid) {
      EXPECT_STREQ(e.name, r.name);
      EXPECT_STREQ(e.call, "DL1ABC");
      EXPECT_STREQ(e.bid, "123456DB0TST");
    }
  }
}

TEST(WpParse, EveryTruncationAndControlByteOfAnEntryIsRefused) {
  // The last field is quoted, so a cut anywhere leaves an open quote or too few fields; no shorter
  // part of the text is itself a complete entry.
  std::string fields = "DL1ABC DB0TST.#BAY.DEU.EU 123456DB0TST " + std::to_string(nowutc() - 10) +
                       " DL1ABC 1 \"Hans\" 80331 \"Munich\"";
  wpentry e;
  ASSERT_EQ(wpparse_m(fields.c_str(), e), 1);
  for (std::size_t n = 0; n < fields.size(); n++) {
    EXPECT_EQ(wpparse_m(fields.substr(0, n).c_str(), e), 0) << n;
    for (char c : {'\x01', '\x1a', '\x7f', '\r'}) {
      std::string damaged = fields;
      damaged[n] = c;
      EXPECT_EQ(wpparse_m(damaged.c_str(), e), 0) << n;
    }
  }
  std::string efields = "EU DB0AAA EEEEEEDB0AAA TTTTTTDB0AAA DL1ABC 2 \"#K\"";
  wperase x;
  ASSERT_EQ(wpparse_e(efields.c_str(), x), 1);
  for (std::size_t n = 0; n < efields.size(); n++) {
    EXPECT_EQ(wpparse_e(efields.substr(0, n).c_str(), x), 0) << n;
    std::string damaged = efields;
    damaged[n] = '\x02';
    EXPECT_EQ(wpparse_e(damaged.c_str(), x), 0) << n;
  }
  hadr_wp b;
  // The time is a constant, not taken from the clock as for the M entry, so the test relies on the
  // B entry having no age limit that this time would exceed.
  std::string bfields = "DB0AAA.#NRW.DEU.EU 10 0 DL9SYS AX25 DB0AAA-8 1700000000 3";
  ASSERT_EQ(wpparse_b(bfields.c_str(), b), 1);
  for (std::size_t n = 0; n < bfields.size(); n++) {
    // a cut in the last number still leaves a number: only the rest is refused
    if (n < bfields.size() - 1) {
      EXPECT_EQ(wpparse_b(bfields.substr(0, n).c_str(), b), 0) << n;
    }
    std::string damaged = bfields;
    damaged[n] = '\x03';
    EXPECT_EQ(wpparse_b(damaged.c_str(), b), 0) << n;
  }
  std::string big(1000, 'A');
  EXPECT_EQ(wpparse_b((big + " 10 0 DL9SYS AX25 X 1 1").c_str(), b), 0);
  EXPECT_EQ(wpparse_b("DB0AAA 0 0 DL9SYS AX25 X 1 1", b), 0);   // version 0
}

TEST_F(WhitePages, FbbLines) {
  char today[time_text_size], old[time_text_size];
  std::time_t now = nowutc();
  formattime(now - localoffset(), style_yymmdd, today);
  formattime(now - localoffset() - 40 * 86400, style_yymmdd, old);
  std::string d = today;
  // Fields behind the address are optional and read as ? when missing; a zip is cut to 8
  // characters and a name to 14. Fields are split at blanks, so the name is one word and the
  // location takes the rest.
  struct row {
    std::string line;
    int valid;
    const char *mybbs, *zip, *name, *location;
  } rows[] = {
      {"On " + d + " DL1ABC/U @ DB0TST.#BAY.DEU.EU zip 80331 Hans-Peter Munich Centre", 1, "DB0TST.#BAY.DEU.EU",
       "80331", "Hans-Peter", "Munich Centre"},
      {"On " + d + " dl1abc/U @ db0tst", 1, "DB0TST", "?", "?", "?"},
      {"On " + d + " DL1ABC/U @ DB0TST zip", 1, "DB0TST", "?", "?", "?"},
      {"On " + d + " DL1ABC/U @ DB0TST zip 123456789 A-very-long-name-indeed " + std::string(60, 'x'), 1, "DB0TST",
       "12345678", "A-very-long-na", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"Of " + d + " DL1ABC/U @ DB0TST", 0, nullptr, nullptr, nullptr, nullptr},
      {"On " + std::string(old) + " DL1ABC/U @ DB0TST", 0, nullptr, nullptr, nullptr, nullptr},     // too old
      {"On 99x101 DL1ABC/U @ DB0TST", 0, nullptr, nullptr, nullptr, nullptr},
      {"On " + d + " DL1ABC @ DB0TST", 0, nullptr, nullptr, nullptr, nullptr},                       // no /U
      {"On " + d + " DL1ABCD/U @ DB0TST", 0, nullptr, nullptr, nullptr, nullptr},
      {"On " + d + " NOCALL/U @ DB0TST", 0, nullptr, nullptr, nullptr, nullptr},
      {"On " + d + " DL1ABC/U DB0TST", 0, nullptr, nullptr, nullptr, nullptr},                       // no @
      {"On " + d + " DL1ABC/U @ SAT", 0, nullptr, nullptr, nullptr, nullptr},                        // a board
      {"On " + d + " DL1ABC/U @ " + std::string(45, 'A'), 0, nullptr, nullptr, nullptr, nullptr},
      {"On " + d + " DL1ABC/U @ ", 0, nullptr, nullptr, nullptr, nullptr},
      {"On", 0, nullptr, nullptr, nullptr, nullptr},
      {"", 0, nullptr, nullptr, nullptr, nullptr},
  };
  for (const row& r : rows) {
    wpentry e;
    int valid = 0;
    in_task([&] { valid = wpparse_fbb(r.line.c_str(), e); });
    EXPECT_EQ(valid, r.valid) << r.line;
    if (!r.valid) continue;
    // The line carries no BID, so the parser has to supply one of full length. It also fills in WP
    // as the source and 1 as the hop count.
    EXPECT_EQ(std::strlen(e.bid), bid_length);
    EXPECT_STREQ(e.call, "DL1ABC");
    EXPECT_STREQ(e.mybbs, r.mybbs);
    EXPECT_STREQ(e.zip, r.zip);
    EXPECT_STREQ(e.name, r.name);
    EXPECT_STREQ(e.location, r.location);
    EXPECT_STREQ(e.setby, "WP");
    EXPECT_EQ(e.hops, 1);
    EXPECT_EQ(e.time, yymmddtime(today));
  }
}

namespace {

// Three partners: DB0AAA takes the white pages and erase lines, DB0BBB only
// the erase lines, DB0CCC neither.
struct Queued : WhitePages {
  void SetUp() override {
    WhitePages::SetUp();
    load_fwd("DB0AAA - DB0AAA\n     $WP $EM THEBOX WW\nDB0BBB - DB0BBB\n     $EM THEBOX\n"
             "DB0CCC - DB0CCC\n     WW\n");
  }
  void TearDown() override {
    // The SID features are state outside the fixture and would carry over into the next test.
    fwdstate().sid.features = 0;
    WhitePages::TearDown();
  }
};

}  // namespace

TEST_F(Queued, HomeBoxLinesGoToThePartnersTheDestinationsSelect) {
  std::time_t now = nowutc();
  wpentry e = sample_entry(now);
  in_task([&] {
    // One call has three effects: a short M line for the m files, the checksummed line for the w
    // file, and an entry E/M for the BID.
    put_mybbs_lines(e);
    char bid[] = "123456DB0TST";
    EXPECT_STREQ(bidlookup(bid), "E/M");
  });
  std::string m = "M @ THEBOX < DL1ABC $123456DB0TST DB0TST.#BAY.DEU.EU " + std::to_string(now) + "\n";
  EXPECT_EQ(read_file("fwd/m_db0aaa.vrn"), m);
  EXPECT_EQ(read_file("fwd/m_db0bbb.vrn"), m);
  EXPECT_EQ(read_file("fwd/w_db0aaa.vrn"), m_line(e));
  EXPECT_FALSE(file_exists("fwd/w_db0bbb.vrn"));
  EXPECT_FALSE(file_exists("fwd/m_db0ccc.vrn"));
  // the partner the news came from, and a partner the line names, do not get it
  wpentry named = sample_entry(now);
  // Here DB0BBB is the session's partner and DB0AAA is named as the home mailbox, so neither queue
  // may grow: both files must still equal the first line.
  std::strcpy(named.mybbs, "DB0AAA");
  in_task([&] {
    std::strcpy(current_session->call, "DB0BBB");
    put_mybbs_lines(named);
  });
  EXPECT_EQ(read_file("fwd/m_db0aaa.vrn"), m);
  EXPECT_EQ(read_file("fwd/m_db0bbb.vrn"), m);
}

TEST_F(Queued, AnEraseStartedHereAndItsWLine) {
  std::string ebid;
  in_task([&] {
    // A value is put in beforehand, so that an overwritten address would show.
    std::strcpy(current_session->mail.at, "WW");
    // The area EU.X is shortened at the dot: the w line below carries EU, while the m line goes
    // out @ THEBOX.
    erase_message('K', "TTTTTTDB0TST", "EU.X");
    EXPECT_STREQ(current_session->mail.at, "WW");   // the session's mail is left alone
    std::string q = read_file("fwd/m_db0bbb.vrn");
    // The erase message gets a BID that the test does not know beforehand, so it is read back from
    // behind the '$'.
    ebid = q.substr(q.find('$') + 1, bid_length);
    char b[bid_length + 1];
    std::snprintf(b, sizeof b, "%s", ebid.c_str());
    EXPECT_STREQ(bidlookup(b), "E/M");
  });
  std::string m = "E @ THEBOX < DB0TST $" + ebid + " TTTTTTDB0TST\n";
  EXPECT_EQ(read_file("fwd/m_db0aaa.vrn"), m);
  EXPECT_EQ(read_file("fwd/m_db0bbb.vrn"), m);
  std::string w = read_file("fwd/w_db0aaa.vrn");
  EXPECT_EQ(w.substr(2), " E EU DB0TST " + ebid + " TTTTTTDB0TST DL1ABC 1 \"#K\"\n");
  EXPECT_EQ(std::stoul(w.substr(0, 2), nullptr, 16), wpsum(w.substr(3, w.size() - 4).c_str()));
}

namespace {

struct Imported {
  static std::vector<std::string> files;
  // The content is copied during the call, so the test does not depend on the mail file existing
  // afterwards.
  static int take(const char* file) {
    files.push_back(read_file(file));
    return 1;
  }
};
std::vector<std::string> Imported::files;

}  // namespace

TEST_F(Queued, TheWhitePagesMailPerPartner) {
  forward_hooks.import = Imported::take;
  Imported::files.clear();
  std::time_t now = nowutc();
  // Three days old, so that a date taken from the clock instead of the entry would show in the FBB
  // form.
  wpentry e = sample_entry(now - 3 * 86400);
  wpentry bare = sample_entry(now);
  std::strcpy(bare.call, "DL2XYZ");
  std::strcpy(bare.mybbs, "DB0NIX");          // no hierarchical address known
  // Two odd lines follow the entries. The short one is dropped; the other has the shape of a line
  // and is copied in the W form although its checksum would be A6, not 12. The FBB form takes
  // neither.
  std::string w = m_line(e) + m_line(bare) + "short line\n" + "12 E junk that is no M entry\n";
  std::strcpy(m.mycall[0], "DB0TST");
  std::strcpy(m.mycall[1], "DB0TST-8");
  m.mycall_count = 2;
  std::strcpy(m.sysopcall, "DL9SYS");
  // W form: the own entries, then the lines as they are
  write_file("fwd/w_db0aaa.vrn", w);
  write_file("fwd/m_db0aaa.vrn", "E @ THEBOX < DB0TST $X Y\n");
  // The W in the partner's SID chooses the W form; without it the FBB form is sent.
  fwdstate().sid.features = sid_bit('W');
  in_task([] { gen_wpmail("DB0AAA"); });
  ASSERT_EQ(Imported::files.size(), 1u);
  std::string mail = Imported::files[0];
  std::string b = "B DB0TST.#BAY.DEU.EU 10 0 DL9SYS AX25 DB0TST-8 ";
  // 15 + 10 + 8 = 33 characters: the header, the subject and the version line, whose D7 is the
  // checksum of V 10.
  EXPECT_EQ(mail.substr(0, 33), "SP W@DB0AAA #4\nWP Update\nD7 V 10\n") << mail;
  EXPECT_NE(mail.find(b), std::string::npos) << mail;
  EXPECT_NE(mail.find(m_line(e) + m_line(bare) + "12 E junk that is no M entry\n\nnnnn\nimpdel\n"),
            std::string::npos) << mail;
  EXPECT_EQ(mail.find("short line"), std::string::npos);
  EXPECT_FALSE(file_exists("fwd/w_db0aaa.vrn"));
  EXPECT_FALSE(file_exists("fwd/m_db0aaa.vrn"));
  // within 12 hours a w file of 4000 bytes waits, one of 4001 goes
  std::string filler = m_line(e);
  std::string q;
  while (q.size() + filler.size() <= 4000) q += filler;
  // The padding brings the file to exactly 4000 bytes: what is missing minus 1 as x, plus the
  // newline.
  q += std::string(4000 - q.size() - 1, 'x') + "\n";
  write_file("fwd/w_db0aaa.vrn", q);
  // The first mail was made moments ago, so the size decides here.
  in_task([] { gen_wpmail("DB0AAA"); });
  EXPECT_EQ(Imported::files.size(), 1u);
  append_file("fwd/w_db0aaa.vrn", "\n");
  in_task([] { gen_wpmail("DB0AAA"); });
  EXPECT_EQ(Imported::files.size(), 2u);
  // FBB form: only M entries, as "On" lines, and only with a '.' in the address
  fwdstate().sid.features = 0;
  // With the last time set to 0 the 12-hour wait is over, so the small file goes out at once.
  fwdpartners[0].lastwp = 0;
  write_file("fwd/w_db0aaa.vrn", w);
  in_task([] { gen_wpmail("DB0AAA"); });
  ASSERT_EQ(Imported::files.size(), 3u);
  char date[time_text_size];
  formattime(e.time - localoffset(), style_yymmdd, date);
  // In the FBB form the blank in the name turns into a hyphen, because fields end at blanks; the
  // location comes last and can keep its own. DL2XYZ is absent since DB0NIX has no dot.
  EXPECT_EQ(Imported::files[2], std::string("SP WP@DB0AAA\nWP Update\nOn ") + date +
                                    " DL1ABC/U @ DB0TST.#BAY.DEU.EU zip 80331 Hans-Peter Munich Centre\n"
                                    "\nnnnn\nimpdel\n");
  // a w file of more than 200000 bytes is discarded; nothing while purge runs
  fwdpartners[0].lastwp = 0;
  // One byte above the limit. No mail results either, as the count of three at the end shows.
  write_file("fwd/w_db0aaa.vrn", std::string(200001, 'x'));
  in_task([] { gen_wpmail("DB0AAA"); });
  EXPECT_FALSE(file_exists("fwd/w_db0aaa.vrn"));
  write_file("fwd/w_db0aaa.vrn", w);
  in_task([] {
    ASSERT_TRUE(s_lock("purgereorg"));
    gen_wpmail("DB0AAA");
    s_unlock("purgereorg");
  });
  EXPECT_TRUE(file_exists("fwd/w_db0aaa.vrn"));
  EXPECT_EQ(Imported::files.size(), 3u);
}

namespace {

// A received white-pages mail stored in board W, and the settings it
// reaches.
struct Received : Queued {
  // One call of the set_mybbs hook. The members stand in the order in which the hook below fills
  // them, which is not the order of its parameters.
  struct home {
    std::string call, mybbs, bid, setby, name;
    std::time_t time;
    int hops;
  };
  static std::vector<home> homes;
  static std::vector<std::string> names;
  void SetUp() override {
    Queued::SetUp();
    homes.clear();
    names.clear();
    forward_hooks.set_mybbs = [](const char* call, const char* address, std::time_t t, const char* bid,
                                 const char* origin, int hops, const char* name) {
      homes.push_back({call, address, bid, origin, name, t, hops});
      return 1;
    };
    forward_hooks.set_name = [](const char* call, const char* name) {
      names.push_back(std::string(call) + " " + name);
    };
    in_task([] { mkboard("/", "W", 1); mkboard("/", "WP", 1); });
  }
  // Stores text as a mail to `to` from the partner DB0AAA and reads it.
  static void receive(const char* to, const std::string& text) {
    in_task([&] {
      std::strcpy(current_session->call, "DB0AAA");
      // current_mail sets up the session and a mail file; the next line replaces the text while
      // the path stays, so scan_wp reads the text given here.
      current_mail(to, nowutc(), 100, "", 'P');
      write_file(current_session->mailpath, mail_text_of(to, text));
      scan_wp();
    });
  }
  static std::string mail_text_of(const char* to, const std::string& text) {
    mail_spec spec;
    spec.to = to;
    spec.at = "";
    spec.type = 'P';
    // The R: line in front gives the text the look of a mail that came through forwarding; scan_wp
    // has to get past it to the entries.
    spec.text = "R:240101/1200z @:DB0AAA.#NRW.DEU.EU\n" + text;
    return mail_text(spec);
  }
};
std::vector<Received::home> Received::homes;
std::vector<std::string> Received::names;

std::string checked(const std::string& entry) {
  char sum[4];
  // Two hex digits, a blank and the terminating zero fill sum exactly; more digits cannot come, as
  // wpsum stays within 8 bits.
  std::snprintf(sum, sizeof sum, "%02X ", wpsum(entry.c_str()));
  return sum + entry + "\n";
}

}  // namespace

TEST_F(Received, TheWFormFeedsTheHomeMailboxesAndSkipsBadLines) {
  fwdstate().sid.features = sid_bit('W');
  std::string t = std::to_string(nowutc() - 100);
  std::string good = "M DL1ABC DB0TST.#BAY.DEU.EU 123456DB0TST " + t + " DL1ABC 2 \"Hans\" 80331 \"Munich\"";
  // In order: version, a good entry, one with a wrong checksum, one whose home mailbox is a board,
  // one with the name ?, then another version. The last entry is good but follows V 11, so two
  // homes result, not three.
  std::string text = checked("V 10") + checked(good) +
                     "00 " + good.substr(0, good.size() - 1) + "X\"\n" +                 // checksum error
                     checked("M DL2XYZ SAT 123456DB0TST " + t + " DL2XYZ 1 \"x\" 1 \"y\"") +  // invalid
                     checked("M DL3QQQ DB0TST 654321DB0TST " + t + " DL3QQQ 1 \"?\" 1 \"y\"") +
                     checked("V 11") + checked(good);                                     // ends the reading
  receive("W", text);
  ASSERT_EQ(homes.size(), 2u);
  EXPECT_EQ(homes[0].call, "DL1ABC");
  EXPECT_EQ(homes[0].mybbs, "DB0TST.#BAY.DEU.EU");
  EXPECT_EQ(homes[0].bid, "123456DB0TST");
  EXPECT_EQ(homes[0].setby, "DL1ABC");
  EXPECT_EQ(homes[0].hops, 2);
  EXPECT_EQ(homes[0].name, "Hans");
  EXPECT_EQ(homes[1].call, "DL3QQQ");
  ASSERT_EQ(names.size(), 1u);   // a name "?" is no name
  EXPECT_EQ(names[0], "DL1ABC Hans");
  // The line with the board SAT counts as invalid, the altered one as a checksum error; neither
  // stops the lines behind it.
  EXPECT_NE(read_file("trace/syslog_r.vrn").find("1 invalid, 1 checksum errors"), std::string::npos);
  // the same mail in the FBB form, or from a partner without W, is left alone
  fwdstate().sid.features = 0;
  receive("W", text);
  EXPECT_EQ(homes.size(), 2u);
}

TEST_F(Received, TheFbbFormFromAPartnerWithoutW) {
  char date[time_text_size];
  formattime(nowutc() - localoffset(), style_yymmdd, date);
  // Of three lines one is taken: the second is dated 2000 and too old, the third does not have the
  // form of an entry.
  receive("WP", std::string("On ") + date + " DL1ABC/U @ DB0TST.#BAY.DEU.EU zip 80331 Hans Munich\n"
                "On 000101 DL1ABC/U @ DB0TST\nnot a line\n");
  ASSERT_EQ(homes.size(), 1u);
  EXPECT_EQ(homes[0].setby, "WP");
  EXPECT_EQ(homes[0].hops, 1);
  // A day is taken off between parsing and storing: wpparse_fbb alone returns yymmddtime of the
  // date, as its own test expects, and the hook receives 86400 seconds less.
  EXPECT_EQ(homes[0].time, yymmddtime(date) - 86400);
  EXPECT_EQ(names.size(), 1u);
  // a user's own mail to WP is no white-pages mail
  in_task([&] {
    // The text has the same form, but the session is a user's and sendmode is 0, so the count must
    // stay at one.
    std::strcpy(current_session->call, "DL1ABC");
    current_session->sendmode = 0;
    current_mail("WP", nowutc(), 100, "", 'P');
    write_file(current_session->mailpath,
               mail_text_of("WP", std::string("On ") + date + " DL2XYZ/U @ DB0TST.#BAY.DEU.EU\n"));
    scan_wp();
  });
  EXPECT_EQ(homes.size(), 1u);
}

namespace {

// Bulletins in SAT and a personal mail, with their BIDs in the BID
// database; DB0CCC is the mailbox that asks for the erases.
struct Remote : Queued {
  std::string sat1, sat2, sat3, own;
  void SetUp() override {
    Queued::SetUp();
    m.eraselog = 0;
    mail_spec b;
    b.bid = "111111DB0CCC";
    sat1 = put_mail("info/sat", t0, b);
    b.bid = "222222DB0ZZZ";
    sat2 = put_mail("info/sat", t0 + slot, b);
    b.bid = "999999DB0CCC";   // its BID entry names it under another BID
    sat3 = put_mail("info/sat", t0 + 2 * slot, b);
    mail_spec p;
    p.to = "DL2XYZ";
    p.at = "DB0TST";
    p.type = 'P';
    p.bid = "333333DB0CCC";
    own = put_mail("user/dl2xyz", t0, p);
    in_task([&] {
      bidrein(bid("111111DB0CCC"), ("SAT/" + upper(sat1)).c_str());
      bidrein(bid("222222DB0ZZZ"), ("SAT/" + upper(sat2)).c_str());
      // The entry 444444 leads to a mail that itself carries 999999, so an erase that went by the
      // BID database alone would hit the wrong mail.
      bidrein(bid("444444DB0CCC"), ("SAT/" + upper(sat3)).c_str());
      bidrein(bid("333333DB0CCC"), ("DL2XYZ/" + upper(own)).c_str());
    });
  }
  static char* bid(const char* text) {
    // One static buffer, writable for functions that take a char pointer. A second call overwrites
    // the first result, so two results cannot be used side by side.
    static char b[bid_length + 1];
    std::snprintf(b, sizeof b, "%s", text);
    return b;
  }
  static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  static std::string line2(const std::string& path) {
    std::string t = read_file(path);
    // The forward line is the second line. Its first two characters tell the state: dots mean
    // untouched, '*' and a letter mean erased.
    std::size_t a = t.find('\n') + 1;
    return t.substr(a, 2);
  }
  static void erase(const char* ebid, const char* from, const char* tbid) {
    in_task([&] {
      std::strcpy(current_session->call, "DB0BBB");
      // The request comes in from DB0BBB with hop count 1; passed on, it carries 2.
      remerase("EU", ebid, from, tbid, "DB0BBB", "DL1ABC", 1, "#E");
    });
  }
};

}  // namespace

TEST_F(Remote, AnEraseIsPassedOnOnceAndCarriedOutUnderTheRules) {
  m.remerase = 2;
  // The target BID contains the requester's callsign DB0CCC, which is what remerase 2 asks for;
  // the mark is then L.
  erase("EEEE01DB0CCC", "DB0CCC", "111111DB0CCC");
  EXPECT_EQ(line2("info/sat/" + sat1), "*L");
  std::string mline = "E @ EU < DB0CCC $EEEE01DB0CCC 111111DB0CCC\n";
  EXPECT_EQ(read_file("fwd/m_db0aaa.vrn"), mline);
  EXPECT_FALSE(file_exists("fwd/m_db0bbb.vrn")) << "not back to the partner it came from";
  std::string w = read_file("fwd/w_db0aaa.vrn");
  EXPECT_EQ(w.substr(2), " E EU DB0CCC EEEE01DB0CCC 111111DB0CCC DL1ABC 2 \"#E\"\n");
  // the same erase message again: not passed on, the erased mail stays as it is
  erase("EEEE01DB0CCC", "DB0CCC", "111111DB0CCC");
  EXPECT_EQ(read_file("fwd/m_db0aaa.vrn"), mline);
  EXPECT_EQ(line2("info/sat/" + sat1), "*L");
  // the requester's callsign is not in the BID: remerase 2 leaves it
  erase("EEEE02DB0CCC", "DB0CCC", "222222DB0ZZZ");
  EXPECT_EQ(line2("info/sat/" + sat2), "..");
  // no personal mail, no mail that carries another BID, no erase of a
  // sender that is no callsign
  erase("EEEE03DB0CCC", "DB0CCC", "333333DB0CCC");
  EXPECT_EQ(line2("user/dl2xyz/" + own), "..");
  erase("EEEE04DB0CCC", "DB0CCC", "444444DB0CCC");
  EXPECT_EQ(line2("info/sat/" + sat3), "..");
  // With 1 the target 222222DB0ZZZ may be erased, as the last case shows, so here it is the sender
  // that prevents it.
  m.remerase = 1;
  for (const char* sender : {"?", "", "C", "DB0CCC DB0AAA"}) {
    erase("EEEE05DB0CCC", sender, "222222DB0ZZZ");
    EXPECT_EQ(line2("info/sat/" + sat2), "..") << sender;
  }
  // A refused request leaves no BID entry, so its BID does not count as seen.
  in_task([] { EXPECT_EQ(bidlookup(bid("EEEE05DB0CCC")), nullptr); });
  // remerase 1 erases a foreign one with X, remerase 0 nothing
  m.remerase = 0;
  erase("EEEE06DB0CCC", "DB0CCC", "222222DB0ZZZ");
  EXPECT_EQ(line2("info/sat/" + sat2), "..");
  m.remerase = 1;
  // The target that stayed under 2 and 0 goes now; X instead of L marks the erase of a mail whose
  // BID does not name the requester.
  erase("EEEE07DB0CCC", "DB0CCC", "222222DB0ZZZ");
  EXPECT_EQ(line2("info/sat/" + sat2), "*X");
}
