// The %-macros that texts and prompts may contain (%c callsign, %t time, ...)
// and the user's extra blank lines. The user-record values come through
// util_hooks (util/hooks.h); the output goes to the task through kputf.
#pragma once

constexpr int macro_text_max = 80;        // one expansion, and a whole expanded prompt

// Expands the macro letter into buffer (macro_text_max + 1 bytes); an unknown
// letter gives "%" and the letter. Returns buffer.
char* chartomakro(char letter, char* buffer);
// Copies text into buffer (macro_text_max + 1 bytes) with every macro
// expanded; a macro that would pass macro_text_max characters, and all after
// it, is dropped.
char* expandmacros(const char* text, char* buffer);
void emptylines();
