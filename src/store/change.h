// The mail-range walk mbchange: the commands that change mails (ERASE,
// UNERASE, FORWARD, TRANSFER, SETLIFETIME, REPLY and their relatives) over
// one mail or a range of a board.
#pragma once

// Operations of mbchange, with their commands.
enum change_op : int {
  op_erase = 0,        // ERASE
  op_unerase = 1,      // UNERASE
  op_readdress = 2,    // FORWARD, parameter after "@"
  op_transfer = 3,     // TRANSFER, CP, parameter after ">"
  op_lifetime = 4,     // SETLIFETIME, LT, parameter after "#"
  op_reply = 5,        // REPLY
  op_comment = 6,      // COMMENT, FOLLOWUP
  op_unread = 7,       // UNREAD
  op_hold = 8,         // sysop command HOLD
};

constexpr int change_param_max = 60;     // characters of a parameter

// The mail-range walk: arguments of the command, operation, interactive
// (result texts printed). Returns the number of mails changed.
int mbchange(char* arguments, int operation, int interactive);
