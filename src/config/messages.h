// Numbered message texts in several languages: speech.vrn (callsign prefixes
// per language, created when missing), the language table built from it and
// the files "msg/messages.<code>", loading on first use, unloading when idle,
// the lookup ms(n) in the current session's language.
#pragma once

constexpr int msg_text_count = 190;    // texts 0 to 189 in every language
constexpr int msg_text_max = 79;       // characters of one text
constexpr int max_languages = 40;
constexpr int msg_suffix = 10000;      // ms(msg_suffix): help and text file suffix

// Text n of the current session's language (a format string); "_" for a text
// the file lacks. ms(msg_suffix) gives the suffix of the language's files.
const char* ms(int n);

void msg_search();                     // builds the language table
int msg_load(const char* code);        // loads a language's texts: its index or -1
void msg_dealloc(int all);             // 0: unload idle languages; 1: unload all, rebuild
int msg_langindex(const char* code);   // index of the code, else of GB, else DL, else -1
const char* msg_callspeech(const char* call);   // language code of a callsign, or "??"
int msg_isspeech(const char* code);    // 1 if the code is a language of the table
void msg_listspeech();                 // "%3s: %s (%s )\n" per language
int msg_langcount();                   // languages in the table
