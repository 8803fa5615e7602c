// Password pieces: type names, KORVEN positions and the reply check, the MD
// answers over the random digits and the password, PRIV against pwlist.vrn
// with the per-session limit of failed tries, and the sysop downlink's
// automatic answers with the station passwords of passwd.vrn.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include "kernel/clock.h"
#include "session_fixture.h"
#include "user/downlink.h"
#include "user/md5.h"
#include "user/password.h"

namespace {

// Feeds fixed inputs to the password helpers and compares the results with values worked out by
// hand or with published digests. Most tests call the helpers directly and keep no state between
// calls. The PRIV test differs: privauth works on current_session, so it runs in a session task,
// and the order of its calls matters. Password files are written with relative names into the home
// directory that SessionHome makes current for the test.
class Passwords : public SessionHome {};

// Case does not matter for the names. OFF and inactive give the same type, while an empty word
// counts as unknown and not as inactive.
TEST_F(Passwords, TypeNames) {
  struct {
    const char* text;
    int type;
  } cases[] = {{"KORVEN", pw_korven}, {"md2", pw_md2},         {"Md5", pw_md5},
               {"OFF", pw_inactive},  {"inactive", pw_inactive}, {"", pw_unknown},
               {"MD4", pw_unknown}};
  for (auto& c : cases) EXPECT_EQ(pwtype_of(c.text), c.type) << c.text;
  EXPECT_STREQ(pwtype_name(pw_md5), "MD5");
}

// The positions are random, so the ranges are checked over 300 rounds. They count from 1, hence 1
// to 12 and not 0 to 11.
TEST_F(Passwords, KorvenPositionsAreDistinctUnlessThePasswordIsShort) {
  bool repeated_short = false;
  for (int round = 0; round < 300; round++) {
    int p[korven_count];
    random_positions(12, p);
    std::set<int> distinct(p, p + korven_count);
    EXPECT_EQ(distinct.size(), 5u);
    for (int v : p) EXPECT_TRUE(v >= 1 && v <= 12) << v;
    random_positions(3, p);
    for (int v : p) EXPECT_TRUE(v >= 1 && v <= 3) << v;
    // A set drawn from three values holds at most three members, so the size stays below 5 in
    // whichever round it is taken.
    repeated_short |= std::set<int>(p, p + korven_count).size() < 5;
  }
  EXPECT_TRUE(repeated_short);   // five positions out of three must repeat
}

// Positions 3, 1, 7, 7, 2 of "abcdefgh" give c, a, g, g, b. The five must stand together, in this
// order and case: "cag gb" and "acggb" fail.
TEST_F(Passwords, KorvenReplyMayHideTheCharactersAmongOthers) {
  const int p[korven_count] = {3, 1, 7, 7, 2};
  const char* password = "abcdefgh";
  struct {
    const char* reply;
    int ok;
  } cases[] = {{"caggb", 1}, {"xyzcaggbxyz", 1}, {"cag gb", 0}, {"CAGGB", 0}, {"acggb", 0}, {"", 0}};
  for (auto& c : cases) EXPECT_EQ(korven_match(password, p, c.reply), c.ok) << c.reply;
  // Position 9 lies behind the eight characters of the password. The four characters that do exist
  // must not pass as a full answer.
  const int outside[korven_count] = {1, 2, 3, 4, 9};
  EXPECT_EQ(korven_match(password, outside, "abcd"), 0);
}

TEST_F(Passwords, MdAnswersAreTheDigestOfDigitsAndPassword) {
  char hex[md_hex_size];
  // RFC 1321 and RFC 1319 vectors, split into digits and password
  ASSERT_EQ(md_expected(5, "ab", "c", hex, sizeof hex), 1);
  EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
  ASSERT_EQ(md_expected(2, "ab", "c", hex, sizeof hex), 1);
  EXPECT_STREQ(hex, "da853b0d3f88d99b30283a69e6ded6bb");
  // An empty password is no error: the digest is then that of the digits alone.
  ASSERT_EQ(md_expected(5, "1234567890", "", hex, sizeof hex), 1);
  EXPECT_STREQ(hex, "e807f1fcf82d132f9bb018ca6738a19f");
  EXPECT_EQ(md_expected(4, "ab", "c", hex, sizeof hex), 0);
}

TEST_F(Passwords, PrivCodeFromTheSheetAndTheLimitOfTries) {
  std::string sheet;
  for (int line = 0; line < 60; line++) {
    std::string row;
    // Neighbouring letters in a row follow the alphabet, so four equal letters such as XXXX cannot
    // occur in the sheet and are certain to be a wrong code.
    for (int i = 0; i < 25; i++) row += static_cast<char>('A' + (line * 7 + i) % 26);
    sheet += row + "\r\n";
  }
  write_file("pwlist.vrn", sheet);
  run_as_task(
      [&] {
        session_t* s = current_session;
        std::snprintf(s->call, sizeof s->call, "DL1ABC");
        s->logintime = wallclock();
        ASSERT_TRUE(redirect_output("temp/out.txt", "sw"));
        // The code depends on logintime, which must be set before this line and stay unchanged, or
        // privauth would look at another place in the sheet.
        std::string code = sheet.substr(static_cast<std::size_t>(priv_offset(s->logintime)), 4);
        privauth("XXXX");
        EXPECT_EQ(s->sysop, 0);
        privauth(code.c_str());
        EXPECT_EQ(s->sysop, 1);
        // Rights are taken back by hand so that a later grant would show. The success above does
        // not reset the count of failures: one before it and two after it make three.
        s->sysop = 0;
        privauth("XXXX");
        privauth("YYYY");   // the third failure
        privauth(code.c_str());
        EXPECT_EQ(s->sysop, 0);   // no further tries in this session
        s_fclose(s->outfile);
        s->outfile = nullptr;
      },
      tf_session);
  EXPECT_TRUE(contains(read_file("temp/out.txt"), "Login: ")) << read_file("temp/out.txt");
  std::string pw = read_file("trace/pwlog.vrn");
  EXPECT_TRUE(contains(pw, "sysop priv ok")) << pw;
  EXPECT_TRUE(contains(pw, "too many tries")) << pw;
}

TEST_F(Passwords, DownlinkPasswordOfAStationFromPasswdVrn) {
  write_file("passwd.vrn", "first0password\nDB0XYZ\nxyzSecret7!!\nDB0ABC\nabc\n");
  char pw[downlink_pw_size + 1];
  ASSERT_EQ(downlink_password("DB0XYZ", pw), 1);
  // Ten characters stay and 75 zeros fill up to 85. The cut is at the "!!" and not at ten
  // characters, since the 14 of "first0password" below survive.
  EXPECT_EQ(std::string(pw), "xyzSecret7" + std::string(75, '0'));
  ASSERT_EQ(downlink_password("DB0QQQ", pw), 1);   // no station line: the first line
  EXPECT_EQ(std::string(pw).substr(0, 15), "first0password0");
  EXPECT_EQ(std::strlen(pw), static_cast<std::size_t>(downlink_pw_size));
}

TEST_F(Passwords, DownlinkAnswersNumericAndPositionChallenges) {
  std::string password = "3141592653" + std::string(75, '0');
  char answer[downlink_answer_size];
  ASSERT_EQ(downlink_answer("12) 21000", password.c_str(), answer, sizeof answer), 1);
  EXPECT_STREQ(answer, "7\n");   // 2*3 + 1*1
  ASSERT_EQ(downlink_answer("DB0XYZ>  1 3 5 7 9", password.c_str(), answer, sizeof answer), 1);
  std::string a = answer;
  ASSERT_EQ(a.size(), 31u);
  // Positions 1, 3, 5, 7, 9 of 3141592653 are 3, 4, 5, 2, 5. The true group may be any of the six,
  // so the test searches them in steps of five characters.
  bool found = false;
  for (int g = 0; g < 6; g++) found |= a.substr(static_cast<std::size_t>(g) * 5, 5) == "34525";
  EXPECT_TRUE(found) << a;
  // Refused are a missing or non-digit part, a number before the bracket that is too long, four
  // positions instead of five, a position of 0 or 99, and a prompt without callsign.
  for (const char* no : {"hello", "12) 2100x", "123456) 21000", "DB0XYZ>  1 3 5 7", "DB0XYZ>  1 3 5 7 99",
                         ">  1 2 3 4 5", "DB0XYZ>  0 1 2 3 4"})
    EXPECT_EQ(downlink_answer(no, password.c_str(), answer, sizeof answer), 0) << no;
}

}  // namespace
