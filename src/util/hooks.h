// Hooks through which the utilities reach the layers above them: a numbered
// text (config), the user record of the session (user), the check list
// (store) and the processor-load samples (main loop). The start-up wiring
// (wiring.cpp) fills them; a null hook gives the neutral value noted beside it.
#pragma once
#include <ctime>

struct util_hooks_t {
  const char* (*invalid_date_text)();    // the user text of a bad date; null: "" is printed
  int (*cpu_load)();                     // %a: running + screen in percent; null: 0
  unsigned long (*new_checks)();         // %e: new check-list entries; null: 0
  int (*help_level)();                   // %h: the user's help level; null: 0
  std::time_t (*previous_login)();       // %l: the user's previous login, 0 never
  const char* (*user_name)();            // %n: the user's name; null: ""
  int (*linefeeds)();                    // emptylines: the user's extra line feeds; null: 0
};
extern util_hooks_t util_hooks;
