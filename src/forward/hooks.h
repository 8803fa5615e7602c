// Hooks through which the forward tables, queues and routing reach code
// they cannot link: the user settings, login and passwords (user/) and the
// forward sessions, which are built on the queues. The start-up wiring (wiring.cpp) fills
// them; a null hook gives the neutral value noted beside it.
#pragma once
#include <cstddef>
#include <ctime>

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
  // user/login: logs the session in as the partner that was called (login
  // kind 3) and off again (kind of mblogout). Null: no login, the session
  // ends.
  void (*login)(const char* call, const char* via);
  void (*logout)(int how);
  // user/: the S&F password of a callsign and its type (0 KORVEN, 1 MD2,
  // 2 MD5); 0 when it has none. Null: no partner has one.
  int (*sfpassword)(const char* call, char* password, std::size_t size, int* type);
  // user/password: the answer (hex digits) to an MD2 (kind 2) or MD5 (kind
  // 5) challenge; 0 failed. Null: MD challenges fail.
  int (*md_answer)(int kind, const char* digits, const char* password, char* hex, std::size_t size);
  // user/settings, for the white pages: a home-mailbox information
  // (set_mybbs: 1 replaced, 0 not, -1 refused) and a user's name unless he
  // set his own. Null: nothing is learned.
  int (*set_mybbs)(const char* call, const char* address, std::time_t time, const char* bid,
                   const char* origin, int hops, const char* name);
  void (*set_name)(const char* call, const char* name);
  // user/login: imports a generated mail file (start_import); task id or
  // -1. Null: the file is not imported.
  int (*import)(const char* file);
};
extern forward_hooks_t forward_hooks;
