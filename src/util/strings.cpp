// String and argument helpers: sformat, stristr, the word readers getquoted,
// getword, splitword and splitline, takequoted, readnum, the keyword lookup
// findkey, parserange (session.range) and the in-place edits.
#include "util/strings.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "kernel/task.h"
#include "kernel/trace.h"

namespace {

// Reads and edits NUL-terminated text in buffers the caller owns. The word and number readers hand
// back the position after what they consumed, so calls can be chained along a command line, while
// the splitting functions, takequoted and parserange change the line itself. parserange also
// stores its result in the session of the calling task.
constexpr long readnum_max = 2147483647;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sep(char c) { return c == ' ' || c == ','; }
bool is_control(char c) { return static_cast<unsigned char>(c) < ' '; }
int upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

// Reads the digits at p as a range number; -1 when there are none or the
// number exceeds range_number_max.
long range_number(const char*& p) {
  if (!is_digit(*p)) return -1;
  long value = 0;
  for (; is_digit(*p); p++) {
    value = value * 10 + (*p - '0');
    // Checking after each digit stops a long number before it can overflow.
    if (value > static_cast<long>(range_number_max)) return -1;
  }
  return value;
}

// Whether the word [p, end) is n or n-m with m >= n; the numbers go to first, last.
bool range_word(const char* p, const char* end, unsigned& first, unsigned& last) {
  long n = range_number(p);
  if (n < 0) return false;
  long k = n;
  if (*p == '-') {
    p++;
    k = range_number(p);
    if (k < n) return false;
  }
  // The whole word must be used up: 5-9 passes, while 5-, 9-5 and 5-9x fail. first and last are
  // set only on success, so the caller's defaults survive a failed word.
  if (p != end) return false;
  first = static_cast<unsigned>(n);
  last = static_cast<unsigned>(k);
  return true;
}

}  // namespace

int sformat(char* buffer, std::size_t size, const char* format, ...) {
  if (size == 0) return 0;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  if (n < 0) {
    buffer[0] = 0;
    return 0;
  }
  // n excludes the NUL, so n equal to size is already a cut: 8 bytes hold 7 characters.
  if (static_cast<std::size_t>(n) >= size) {
    trace(trace_fatal, "snprintf", "overflow %s", format);
    return static_cast<int>(size - 1);
  }
  return n;
}

const char* stristr(const char* text, const char* part) {
  for (;; text++) {
    // The test of text[i] is needed because a blank in part differs from the NUL only in bit 5 and
    // would otherwise match past the end. Ignoring that bit also makes '[' equal to '{'.
    int i = 0;
    while (part[i] && text[i] && ((text[i] ^ part[i]) & ~0x20) == 0) i++;
    if (!part[i]) return text;
    if (!*text) return nullptr;
  }
}

const char* getquoted(const char* text, char* buffer, int max) {
  while (*text == ' ') text++;
  int n = 0;
  if (*text == '"') {
    for (text++; *text && *text != '"' && !is_control(*text) && n < max; text++)
      buffer[n++] = *text;
  } else {
    // An '@' stays in the rest: call@board gives call and returns @board. A text that starts with
    // '@' gives an empty word and does not advance.
    for (; static_cast<unsigned char>(*text) >= '!' && *text != '@' && n < max; text++)
      buffer[n++] = *text;
  }
  buffer[n] = 0;
  while (*text && *text != '@' && *text != ' ') text++;
  while (*text == ' ') text++;
  return text;
}

// Control characters separate words like blanks: a word loop over user input
// always advances.
const char* getword(const char* text, char* buffer, int max) {
  while (*text && static_cast<unsigned char>(*text) <= ' ') text++;
  int n = 0;
  // A word longer than max is split, not skipped: abcdef with max 4 gives abcd, and the next call
  // reads ef.
  for (; static_cast<unsigned char>(*text) > ' ' && n < max; text++) buffer[n++] = *text;
  buffer[n] = 0;
  while (*text && static_cast<unsigned char>(*text) <= ' ') text++;
  return text;
}

char* splitword(char* text) {
  if (!text) {
    trace(trace_abort, "skip", "NULL pointer");
    return nullptr;
  }
  while (is_sep(*text)) text++;
  // A blank takes precedence over a comma: "a,b c" is split into "a,b" and "c", but "a,b" alone
  // into "a" and "b".
  char* end = std::strchr(text, ' ');
  if (!end) end = std::strchr(text, ',');
  // The last word returns the terminating NUL, an empty text, not null.
  if (!end) return text + std::strlen(text);
  *end++ = 0;
  while (is_sep(*end)) end++;
  return end;
}

int splitline(char* line, int offsets[splitline_max]) {
  int count = 0;
  char* p = line;
  for (;;) {
    while (is_sep(*p)) *p++ = 0;
    // The NUL counts as a control character, so this one test ends the loop at the end of the text
    // as well as at a CR or LF.
    if (is_control(*p)) {
      *p = 0;
      break;
    }
    // Tested after the separators were zeroed, so the last recorded word is terminated; the rest
    // of the line stays unrecorded.
    if (count == splitline_max) break;
    offsets[count++] = static_cast<int>(p - line);
    while (!is_sep(*p) && !is_control(*p)) p++;
  }
  return count;
}

// A missing closing quote takes the rest of the line.
void takequoted(char* line, char* buffer, int max) {
  buffer[0] = 0;
  char* open = std::strchr(line, '"');
  if (open) {
    char* close = std::strchr(open + 1, '"');
    char* end = close ? close : open + std::strlen(open);
    int n = 0;
    for (char* p = open + 1; p < end && n < max; p++) buffer[n++] = static_cast<char>(upper(*p));
    buffer[n] = 0;
    // Overwriting with blanks keeps the positions of the text behind the quotes. Without a closing
    // quote, end is the NUL, which must not be overwritten.
    std::memset(open, ' ', static_cast<std::size_t>(end - open) + (close ? 1 : 0));
  }
  std::size_t len = std::strlen(line);
  while (len && line[len - 1] == ' ') line[--len] = 0;
}

// Skips everything before the first digit, a minus sign included, so -5 reads as 5. When there is
// no digit, the caller's pointer stays where it was.
long readnum(const char** text) {
  const char* p = *text;
  while (*p && !is_digit(*p)) p++;
  if (!*p) return -1;
  long value = 0;
  // Once value is above 214748364 it becomes the limit and stays there, however many digits
  // follow.
  for (; is_digit(*p); p++) value = value > readnum_max / 10 ? readnum_max : value * 10 + (*p - '0');
  while (is_sep(*p)) p++;
  *text = p;
  return value > readnum_max ? readnum_max : value;
}

int findkey(const char* const* list, const char** text, int minimum) {
  const char* t = *text;
  int best = 0, best_count = 0;
  for (int i = 0; list[i]; i++) {
    const char* key = list[i];
    int count = 0;
    while (key[count] && t[count] && upper(t[count]) == upper(key[count])) count++;
    char after = t[count];
    // The typed word must end where the match ends: for the key HELP, HE is accepted, but HEX and
    // HELPER are not.
    if (after && after != ' ' && after != '=') continue;
    // The strict comparison keeps the earlier key on a tie, and rules out an empty match even when
    // minimum is 0.
    if (count >= minimum && count > best_count) {
      best = i + 1;
      best_count = count;
    }
  }
  if (best) {
    t += best_count;
    while (is_sep(*t)) t++;
    *text = t;
  }
  return best;
}

void parserange(char* text) {
  unsigned first = 1, last = range_number_max;
  int given = 0;
  for (char* p = text; *p;) {
    while (*p == ' ') p++;
    char* end = p;
    while (*end && *end != ' ') end++;
    // Trailing blanks leave an empty word, which end > p rejects. Only the first range is taken:
    // in "5 7" the range is 5 to 5 and the 7 stays in the text.
    if (end > p && range_word(p, end, first, last)) {
      std::memset(p, ' ', static_cast<std::size_t>(end - p));
      given = 1;
      break;
    }
    p = end;
  }
  session_t* s = own_session();
  // Without a session the range is dropped, though its word has already been blanked.
  if (!s) return;
  s->range.first = first;
  s->range.last = last;
  s->range.given = given;
}

void replacechar(char* text, char c, char d) {
  for (; *text; text++)
    if (*text == c) *text = d;
}

void cutat(char* text, char c) {
  char* p = std::strchr(text, c);
  if (p) *p = 0;
}

// strcspn gives the full length when there is no line end, so the NUL is then just rewritten.
void cutline(char* text) { text[std::strcspn(text, "\r\n")] = 0; }

int skipsep(const char* text) {
  int n = 0;
  while (text[n] == ' ' || text[n] == ',' || text[n] == '\r') n++;
  return n;
}

// size must be at least 1, since size - 1 would wrap around at 0. memmove allows text to lie
// inside out.
void copy_cut(char* out, std::size_t size, const char* text) {
  std::size_t n = strnlen(text, size - 1);
  std::memmove(out, text, n);
  out[n] = 0;
}

void secret_wipe(char* p, std::size_t n) {
  // Writes through a volatile pointer must be carried out, even if the buffer is never read again.
  volatile char* v = p;
  while (n--) *v++ = 0;
}

void upper_case(char* text) {
  // The cast matters for bytes above 127: toupper is undefined for negative values other than EOF.
  for (; *text; text++) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

void lower_case(char* text) {
  for (; *text; text++) *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

void rtrim(char* text) {
  std::size_t len = std::strlen(text);
  while (len && static_cast<unsigned char>(text[len - 1]) <= ' ') text[--len] = 0;
}
