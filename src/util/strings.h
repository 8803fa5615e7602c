// String and argument helpers: bounded formatting, case-blind search, words
// and quoted words, splitting of command lines, numbers, keyword lookup with
// abbreviation (findkey), the mail-number range of a command and small
// in-place edits. Texts are NUL-terminated; "blank" is the character ' '.
#pragma once
#include <cstddef>

constexpr int splitline_max = 39;          // words recorded by splitline
constexpr unsigned range_number_max = 65535;

// Formats into buffer, which holds size bytes (as snprintf: at most size - 1
// characters and the NUL). A longer result is cut and reported at level 3
// ("overflow", with the format), which ends the calling task.
int sformat(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// First occurrence of part in text, comparing with bit 5 ignored.
const char* stristr(const char* text, const char* part);
inline char* stristr(char* text, const char* part) {
  return const_cast<char*>(stristr(const_cast<const char*>(text), part));
}

// The next word, or a text in double quotes, up to '@' or a blank; buffer
// holds max characters and the NUL. Returns the rest after following blanks.
const char* getquoted(const char* text, char* buffer, int max);
inline char* getquoted(char* text, char* buffer, int max) {
  return const_cast<char*>(getquoted(const_cast<const char*>(text), buffer, max));
}
// The next word of characters above ' ' (at most max), rest after blanks.
const char* getword(const char* text, char* buffer, int max);
inline char* getword(char* text, char* buffer, int max) {
  return const_cast<char*>(getword(const_cast<const char*>(text), buffer, max));
}

char* splitword(char* text);               // ends the word in place, returns the next
int splitline(char* line, int offsets[splitline_max]);   // word count
void takequoted(char* line, char* buffer, int max);      // "..." out of line, upper case
long readnum(const char** text);           // next number and past it, -1 none
inline long readnum(char** text) { return readnum(const_cast<const char**>(text)); }

// Keyword lookup in a null-terminated list: the keyword may be abbreviated
// down to minimum characters; the first keyword with the longest match wins.
// Returns its 1-based index (0: none) and moves text past the match.
int findkey(const char* const* list, const char** text, int minimum);
inline int findkey(const char* const* list, char** text, int minimum) {
  return findkey(list, const_cast<const char**>(text), minimum);
}

// The first argument n or n-m (m >= n) becomes session.range and is blanked
// out of text; without one the range is 1..65535, not given.
void parserange(char* text);

void replacechar(char* text, char c, char d);
void cutat(char* text, char c);
void cutline(char* text);                  // ends the text at the first LF or CR
int skipsep(const char* text);             // leading blanks, commas and CRs
void rtrim(char* text);                    // removes trailing characters <= ' '
void upper_case(char* text);               // in place
void lower_case(char* text);
void copy_cut(char* out, std::size_t size, const char* text);   // at most size - 1 characters
void secret_wipe(char* p, std::size_t n);  // clears a buffer that held a secret (not optimised away)
