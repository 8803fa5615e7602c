// Tests of the message texts: speech.vrn, the language table, the language of
// a callsign, loading with escapes and missing or damaged texts, the fallback
// languages and the file suffix.
#include "config/messages.h"

#include <cstring>
#include "config_fixture.h"
#include "kernel/params.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "support/run_tasks.h"

namespace {

// The tests write speech.vrn and msg/messages.* files, have the language table rebuilt with
// msg_dealloc(1) and then compare looked-up texts, language codes and traces. A changed file has
// no effect on loaded texts until such a rebuild, so the order is write, rebuild, look up. Which
// language a lookup uses depends on current_session; the tests set it to the session member or run
// inside a session task, and TearDown clears it before that member is gone.
class Messages : public ConfigHome {
 protected:
  void SetUp() override {
    ConfigHome::SetUp();
    m = mailbox_params{};
    m.tracelevel = 0;
  }
  void TearDown() override {
    current_session = nullptr;
    ConfigHome::TearDown();
  }
  // the language table built from the files of this home directory
  static void rebuild() { msg_dealloc(1); }

  // ms as seen by a session whose user record holds the language code
  const char* ms_as(const char* code, int n) {
    // A fresh session keeps nothing of the language an earlier call looked up, so each call
    // chooses its language from the code alone.
    session = session_t{};
    speak(session, code);
    current_session = &session;
    const char* text = ms(msg_text(n));
    current_session = nullptr;
    return text;
  }

  session_t session{};
};

TEST_F(Messages, LanguageOfACallsign) {
  for (const char* code : {"gb", "dl", "hrv", "i", "ff"})
    write_file(std::string("msg/messages.") + code, messages_file(code, 1));
  rebuild();
  EXPECT_NE(traces().find("msg_search: speech.vrn (ham) created"), std::string::npos);
  EXPECT_EQ(read_file("speech.vrn").substr(0, 24), "GB A EI G K M N VE VK W\n");
  struct {
    const char* call;
    const char* code;
  } cases[] = {
      {"DK5AB", "DL"},  {"VK2XYZ", "GB"}, {"9A1AA", "HRV"}, {"IN3XYZ", "DL"},
      {"I0ABC", "I"},   {"g4abc", "GB"},  {"DL", "DL"},     {"hrv", "HRV"},
      {"F6ABC", "FF"},  {"VE2ABC", "FF"}, {"VE3ABC", "GB"}, {"ZZ9ZZ", "??"},
      {"", "??"},
  };
  for (const auto& c : cases) EXPECT_STREQ(msg_callspeech(c.call), c.code) << c.call;
}

TEST_F(Messages, WholePrefixIsFoundAfterALongerOneThatBeginsTheSame) {
  // D1ABC does not begin with DB, so the search has to go on to the shorter D behind it instead of
  // giving up at the first entry with the same initial.
  write_file("speech.vrn", "; own table\nGB DB D   ; comment\nDL DL\n");
  write_file("msg/messages.gb", messages_file("English", 1));
  write_file("msg/messages.dl", messages_file("Deutsch", 1));
  rebuild();
  EXPECT_STREQ(msg_callspeech("D1ABC"), "GB");
  EXPECT_STREQ(msg_callspeech("DB1ABC"), "GB");
}

TEST_F(Messages, CbTableWhenCallformatIsNotZero) {
  // This has to be set before the rebuild, since it selects the table written when speech.vrn is
  // missing.
  m.callformat = 1;
  write_file("msg/messages.gb", messages_file("English", 1));
  rebuild();
  EXPECT_EQ(read_file("speech.vrn").substr(0, 14), "GB UK ENG USA\n");
  EXPECT_NE(traces().find("speech.vrn (cb) created"), std::string::npos);
}

TEST_F(Messages, TextsWithEscapesLimitsAndMissingLines) {
  // The first line is the description; numbering starts with the first quoted line. The comment
  // line and the unquoted line take no number, which T149 at number 149 confirms. An unknown
  // escape such as \q yields the bare letter, an unescaped quote or a tab ends the text, and 79
  // characters are kept.
  std::string texts = "English\n"
                      "; a comment line between texts\n"
                      "\"plain %s text\"\n"
                      "\"a\\\"b\\\\c\\ad\\ne\\rf\\qg\"\n"
                      "\"ends \" here\"\n"
                      "\"" + std::string(100, 'x') + "\"\n"
                      "\"esc \x1b kept\tcut\"\n"
                      "not a text\n";
  // The five texts above and these 145 make 150 of 190, hence the 40 lines reported missing.
  // Numbers 150 to 189 have no line, and 190 and -1 lie outside the range; the result is "_" for
  // both kinds.
  for (int i = 5; i < 150; i++) texts += "\"T" + std::to_string(i) + "\"\n";
  write_file("msg/messages.gb", texts);
  rebuild();
  EXPECT_STREQ(ms(msg_text(0)), "plain %s text");
  EXPECT_STREQ(ms(msg_text(1)), "a\"b\\c\ad\ne\rfqg");
  EXPECT_STREQ(ms(msg_text(2)), "ends ");
  EXPECT_EQ(std::string(ms(msg_text(3))), std::string(79, 'x'));
  EXPECT_STREQ(ms(msg_text(4)), "esc \x1b kept");
  EXPECT_STREQ(ms(msg_text(149)), "T149");
  EXPECT_STREQ(ms(msg_text(150)), "_");
  EXPECT_STREQ(ms(msg_text(189)), "_");
  EXPECT_STREQ(ms(msg_text(190)), "_");
  EXPECT_STREQ(ms(msg_text(-1)), "_");
  std::string t = traces();
  EXPECT_NE(t.find("msg_load: GB: 40 lines missing"), std::string::npos) << t;
  EXPECT_NE(t.find("msg_load: GB: 150 lines"), std::string::npos) << t;
}

TEST_F(Messages, DamagedFileGivesUnderscores) {
  // The lengths 12 and 6 are given because a plain literal would end at its NUL. In text 0 two
  // backslashes make one, so 5000 still leave more than the 79 kept. A text that exists but is
  // damaged comes out short or empty; "_" is for a missing one.
  std::string junk = std::string("\xff\xfe\0\x01 binary\n", 12) +   // description
                     "\"" + std::string(5000, '\\') + "\n" +         // text 0: cut
                     std::string("\"a\0b\"\n", 6) +                  // text 1: NUL ends it
                     "\"\x02\"\n" +                                  // text 2: empty
                     "\"\\";                                          // text 3: lone backslash
  write_file("msg/messages.gb", junk);
  rebuild();
  EXPECT_EQ(std::string(ms(msg_text(0))), std::string(79, '\\'));
  EXPECT_STREQ(ms(msg_text(1)), "a");
  EXPECT_STREQ(ms(msg_text(2)), "");
  EXPECT_STREQ(ms(msg_text(3)), "");
  EXPECT_STREQ(ms(msg_text(100)), "_");
  write_file("msg/messages.gb", "");
  rebuild();
  EXPECT_STREQ(ms(msg_text(0)), "_");
  EXPECT_NE(traces().find("GB: 190 lines missing"), std::string::npos);
}

TEST_F(Messages, UnknownLanguageFallsBackToGbThenDl) {
  // With no GB file the unknown code XX ends at DL; once GB exists it takes precedence, while a
  // session set to DL keeps its own language.
  write_file("msg/messages.dl", messages_file("Deutsch", 190, {{7, "deutsch"}}));
  rebuild();
  EXPECT_STREQ(ms_as("XX", 7), "deutsch");
  write_file("msg/messages.gb", messages_file("English", 190, {{7, "english"}}));
  rebuild();
  EXPECT_STREQ(ms_as("XX", 7), "english");
  EXPECT_STREQ(ms_as("DL", 7), "deutsch");
  EXPECT_STREQ(ms_as("", 7), "english");
}

TEST_F(Messages, SessionCacheFollowsTheTable) {
  write_file("msg/messages.gb", messages_file("English", 190, {{3, "old"}}));
  rebuild();
  // The session stays current across the unload, so whatever it remembers of the old table must
  // not be used afterwards.
  current_session = &session;
  EXPECT_STREQ(ms(msg_text(3)), "old");
  write_file("msg/messages.gb", messages_file("English", 190, {{3, "new"}}));
  EXPECT_STREQ(ms(msg_text(3)), "old");   // loaded texts stay until they are unloaded
  msg_dealloc(1);
  EXPECT_STREQ(ms(msg_text(3)), "new");
  EXPECT_NE(traces().find("msg_dealloc: new messages"), std::string::npos);
}

TEST_F(Messages, OnlyLanguagesNoSessionHoldsAreUnloaded) {
  write_file("msg/messages.gb", messages_file("English", 190, {{3, "held"}}));
  rebuild();
  run_as_task(
      [] {
        speak(*current_session, "GB");
        const char* held = ms(msg_text(3));   // as a question waiting for its answer holds it
        // Four minutes pass on the tick counter, and still the language may not go while this
        // session uses it. The second check compares addresses: the text was not loaded again.
        // After the session's end the same wait leads to the removal.
        ticks_shift(4 * 60 * 1000);
        msg_dealloc(0);
        EXPECT_STREQ(held, "held");
        EXPECT_EQ(ms(msg_text(3)), held);
      },
      tf_session);
  EXPECT_EQ(traces().find("GB remove"), std::string::npos) << traces();
  ticks_shift(4 * 60 * 1000);
  msg_dealloc(0);   // the session has ended
  EXPECT_NE(traces().find("msg_dealloc: GB remove"), std::string::npos) << traces();
}

TEST_F(Messages, LanguageFilesAndList) {
  // The empty third line is the corrupt one. TRK is valid without prefixes, and (EN) names the
  // file suffix for GB; DL has none and uses its own code.
  write_file("speech.vrn", "GB A G (EN)\nDL DL\n\nTRK\n");
  write_file("msg/messages.gb", messages_file("English", 1));
  write_file("msg/messages.dl", messages_file("", 1));
  write_file("msg/messages.bak", messages_file("old", 1));
  write_file("msg/messages.1x", messages_file("digit", 1));
  write_file("msg/messages.trk", messages_file("Turkce", 1));
  write_file("msg/messages.xy", messages_file("Unknown", 1));
  write_file("msg/other.gb", messages_file("other", 1));
  rebuild();
  // DL, GB, TRK and XY count. XY is traced as undefined but kept, whereas the endings bak and 1x
  // and the file other.gb are passed over.
  EXPECT_EQ(msg_langcount(), 4);
  EXPECT_EQ(msg_isspeech("gb"), 1);
  EXPECT_EQ(msg_isspeech("BAK"), 0);
  EXPECT_EQ(msg_isspeech("1X"), 0);
  std::string t = traces();
  EXPECT_NE(t.find("speech.vrn has corrupt format, line 3"), std::string::npos) << t;
  EXPECT_NE(t.find("msg_search: XY not defined in speech.vrn"), std::string::npos) << t;
  msg_listspeech();
  EXPECT_EQ(output,
            " DL:  DL ( DL )\n"
            " GB:  ENGLISH ( A G (EN) )\n"
            "TRK:  TURKCE ( NONE )\n"
            " XY:  UNKNOWN ( NONE )\n");
  EXPECT_STREQ(msg_callspeech("TA1AA"), "??");   // TRK has no prefixes
  EXPECT_STREQ(ms_as("GB", text_suffix), "EN");
  EXPECT_STREQ(ms_as("DL", text_suffix), "DL");
  EXPECT_STREQ(ms_as("XX", text_suffix), "EN");   // the suffix of the language used
}

}  // namespace
