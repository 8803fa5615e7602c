// The pattern matcher: compiled patterns (plain substring or the mailbox's
// small regular expressions), compile, match, and the file search behind GREP,
// TGREP and the sysop's file listings. Matching runs as a set-of-states
// simulation, so its time is bounded by text length times program length.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr std::size_t pattern_size = 200;   // bytes of a compiled pattern

// Compiled pattern:
//   OFFSET SIZE FIELD
//   0      1    kind: pk_regex or pk_plain
//   1      1    case: pc_exact or pc_ignore (text and program upper-cased)
//   2      198  program (regex, ends with pe_end) or pattern text (plain, ends with 0)
constexpr unsigned char pk_regex = 10, pk_plain = 11;
constexpr unsigned char pc_exact = 12, pc_ignore = 13;

// Program element codes.
constexpr unsigned char pe_char = 1;     // pe_char, c: the character c
constexpr unsigned char pe_bol = 2;      // start of text
constexpr unsigned char pe_eol = 3;      // a line feed here (not consumed)
constexpr unsigned char pe_any = 4;      // any character except line feed
constexpr unsigned char pe_class = 5;    // pe_class, n, members: one of the members
constexpr unsigned char pe_nclass = 6;   // pe_nclass, n, members: none of the members
constexpr unsigned char pe_star = 7;     // pe_star, element, pe_end: zero or more times
constexpr unsigned char pe_plus = 8;     // pe_plus, element, pe_end: one or more times
constexpr unsigned char pe_range = 9;    // class member pe_range, lo, hi (inclusive)
constexpr unsigned char pe_end = 14;     // end of a closure / end of the program
// n of a class is the byte length of its members plus one. A member byte of
// value pe_range (a tab) is stored as the range tab..tab.

// Option set: bit n stands for the letter 'A' + n.
constexpr uint32_t pattern_option(char letter) { return 1u << (letter - 'A'); }
constexpr uint32_t po_ignorecase = pattern_option('I');   // upper-case pattern and text
constexpr uint32_t po_quote = pattern_option('Q');        // the pattern is plain text
constexpr uint32_t po_print = pattern_option('R');        // print the compiled program
constexpr uint32_t po_invert = pattern_option('V');       // file search: non-matching lines
constexpr uint32_t po_count = pattern_option('C');        // file search: count only
constexpr uint32_t po_number = pattern_option('N');       // file search: line numbers
constexpr uint32_t po_nocount = pattern_option('X');      // file search: no count line

constexpr std::size_t grep_line_max = 257;   // characters of a line the file search reads

struct pattern_t {
  unsigned char code[pattern_size];
  uint32_t options;
};

// Sets the options to I and the program to an empty plain pattern.
void pattern_init(pattern_t& p);
// Compiles the pattern text with p.options: 1, or 0 for a bad pattern (then
// p matches nothing).
[[nodiscard]] int pattern_compile(pattern_t& p, const char* text);
// 1 when the compiled pattern occurs in the text.
[[nodiscard]] int pattern_match(const pattern_t& p, const char* text);
// Compiles the pattern and matches it: the match result, 0 for a bad pattern.
[[nodiscard]] int pattern_compile_match(pattern_t& p, const char* pattern, const char* text);
// Prints the lines of the file that match (with V: that do not); returns the
// number of such lines.
int pattern_grep(const char* filename, const char* pattern, uint32_t options);
