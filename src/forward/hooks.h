// Hooks through which the forward tables, queues and routing reach code
// they cannot link: the user settings (user/) and the forward sessions,
// which are built on the queues. The start-up wiring (wiring.cpp) fills
// them; a null hook gives the neutral value noted beside it.
#pragma once
#include <cstddef>

struct forward_hooks_t {
  // user/settings: the forward path a user set (ALTER FORWARD) into out
  // (40 bytes). Null: none.
  void (*user_path)(const char* call, char* out);
  // forward/sessions: starts the outgoing forward task for a partner at
  // once. Null: the partner waits for the scheduled forward run.
  void (*start_forward)(const char* call);
  // user/settings: the home-mailbox lookup of routing (mybbs_lookup). Null:
  // no home mailbox is known.
  int (*mybbs_lookup)(const char* call, char* at, std::size_t size, int mode);
  // forward/sessions: the session's partner may get binary parts by its SID
  // (for a personal mail, or a bulletin). Null: not by the SID.
  int (*sid_binary)(int personal);
};
extern forward_hooks_t forward_hooks;
