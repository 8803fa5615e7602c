// Password pieces: type names, KORVEN positions and the reply check, the MD
// answers over the random digits and the password, PRIV against pwlist.vrn
// with the per-session limit of failed tries, and the sysop downlink's
// automatic answers with the station passwords of passwd.vrn.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>
#include "kernel/clock.h"
#include "session_fixture.h"
#include "user/downlink.h"
#include "user/md5.h"
#include "user/password.h"
#include "util/time.h"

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

// A code sheet of 60 lines of 25 letters with the given line end.
std::vector<std::string> sheet_rows() {
  std::vector<std::string> rows;
  for (int line = 0; line < 60; line++) {
    std::string row;
    for (int i = 0; i < 25; i++) row += static_cast<char>('A' + (line * 7 + i) % 26);
    rows.push_back(row);
  }
  return rows;
}

// The code the printed sheet gives for a login time: the line of minute plus
// day, four letters from the hour's column on, going on at the line's start.
std::string code_on_sheet(const std::vector<std::string>& rows, std::time_t t) {
  char text[time_text_size];
  formattime(t, style_yyyymmddhhmmss, text);   // the mailbox's local time as YYYYMMDDhhmmss
  auto two = [&](int at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  const std::string& row = rows[static_cast<std::size_t>((two(10) + two(6)) % 60)];
  std::string code;
  for (int i = 0; i < 4; i++) code += row[static_cast<std::size_t>(two(8) + i) % row.size()];
  return code;
}

// A time of today at the mailbox's local hour and minute.
std::time_t local_time_at(int hour, int minute) {
  std::time_t day = wallclock() / 86400 * 86400;
  return day + hour * 3600 + minute * 60 + 30 - localoffset();
}

// PRIV in a session logged in at logintime; the session's sysop mark after it.
int priv_as(const char* call, std::time_t logintime, const std::vector<std::string>& codes) {
  int sysop = -1;
  run_as_task(
      [&] {
        session_t* s = current_session;
        std::snprintf(s->call, sizeof s->call, "%s", call);
        s->logintime = logintime;
        ASSERT_TRUE(redirect_output("temp/out.txt", "sw"));
        for (const std::string& code : codes) privauth(code.c_str());
        sysop = s->sysop;
        s_fclose(s->outfile);
        s->outfile = nullptr;
      },
      tf_session);
  return sysop;
}

TEST_F(Passwords, PrivCodeFromTheSheetAtEveryHourAndWithEitherLineEnd) {
  std::vector<std::string> rows = sheet_rows();
  struct {
    int hour, minute;
    const char* line_end;
  } cases[] = {{0, 0, "\r\n"}, {5, 17, "\r\n"}, {21, 59, "\r\n"}, {22, 1, "\r\n"},
               {23, 2, "\r\n"}, {22, 3, "\n"},  {13, 4, "\n"}};
  for (const auto& c : cases) {
    std::string sheet;
    for (const std::string& row : rows) sheet += row + c.line_end;
    write_file("pwlist.vrn", sheet);
    std::time_t t = local_time_at(c.hour, c.minute);
    EXPECT_EQ(priv_as("DL1ABC", t, {code_on_sheet(rows, t)}), 1) << c.hour << ":" << c.minute;
  }
  write_file("pwlist.vrn", "AB\r\n");   // a damaged sheet grants nothing
  EXPECT_EQ(priv_as("DL1ABC", local_time_at(1, 0), {"ABAB"}), 0);
}

TEST_F(Passwords, PrivCodeIsRefusedWhenReplayedAndAfterThreeFailures) {
  std::vector<std::string> rows = sheet_rows();
  std::string sheet;
  for (const std::string& row : rows) sheet += row + "\r\n";
  write_file("pwlist.vrn", sheet);
  std::time_t t = local_time_at(10, 20);
  std::string code = code_on_sheet(rows, t);
  EXPECT_EQ(priv_as("DL1ABC", t, {"XXXX", code}), 1);
  EXPECT_EQ(priv_as("DL1XYZ", t + 5, {code}), 0);   // another session of the same minute
  EXPECT_TRUE(contains(read_file("temp/out.txt"), "Login: ")) << read_file("temp/out.txt");
  std::time_t later = local_time_at(10, 21);
  EXPECT_EQ(priv_as("DL1ABC", later, {"XXXX", "YYYY", "ZZZZ", code_on_sheet(rows, later)}), 0);
  EXPECT_EQ(priv_as("DL1ABC", later, {code_on_sheet(rows, later)}), 1);
  std::string pw = read_file("trace/pwlog.vrn");
  EXPECT_TRUE(contains(pw, "sysop priv ok")) << pw;
  EXPECT_TRUE(contains(pw, "sysop priv replayed")) << pw;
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
