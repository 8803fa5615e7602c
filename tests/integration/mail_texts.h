// Test support: the texts of test mails. English text that tells each mail
// apart, and printable noise that hardly compresses (its compressed form is
// noise too, with 0xFF bytes).
#pragma once
#include <random>
#include <string>

// English text of about `bytes` bytes in lines of a terminal's width, the
// mail's number in its first line so that every mail is told apart.
inline std::string english_text(int number, std::size_t bytes) {
  static const char* const sentences[] = {
      "The club meeting moves to the second Friday of the month. ",
      "Please bring your handheld radios for the field day planning. ",
      "The repeater on the hill was off the air for two days after the storm. ",
      "We will check the antenna and the feed line next weekend. ",
      "Thanks to everybody who helped with the new mast and the cable. ",
      "The packet node now forwards mail to the neighbour mailboxes every hour. ",
      "Signal reports from the north were good on the evening net. ",
      "Remember to renew your licence before the end of the year. "};
  std::string text = "Mail number " + std::to_string(number) + " of the test.\n";
  std::string line;
  for (std::size_t i = static_cast<std::size_t>(number); text.size() + line.size() < bytes; i++) {
    std::string s = sentences[i % (sizeof sentences / sizeof *sentences)];
    if (line.size() + s.size() > 79) {
      text += line.substr(0, line.size() - 1) + "\n";
      line.clear();
    }
    line += s;
  }
  if (!line.empty()) text += line.substr(0, line.size() - 1) + "\n";
  return text + "73 de the test\n";
}

// Lines of printable noise of about `bytes` bytes; no line begins with a
// character that a mail text reads as a command.
inline std::string noise_text(std::size_t bytes) {
  std::mt19937 gen(7);
  std::string text;
  while (text.size() < bytes) {
    std::string line;
    for (int i = 0; i < 70; i++) line += static_cast<char>('!' + gen() % 94);
    if (line[0] == '/' || line[0] == '#') line[0] = 'x';
    text += line + "\n";
  }
  return text;
}
