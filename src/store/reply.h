// REPLY, COMMENT and FOLLOWUP to the current mail.
#pragma once
#include <cstddef>

// Composes and sends the reply to the current mail: REPLY (comment 0) to
// its sender, COMMENT and FOLLOWUP (comment 1) to its board.
void mbreply(int comment);
// The reply subject for an old subject: "Re: old" (comment: "Re: from
// old"), "Re^2: rest" for "Re: rest", "Re^n+1: rest" for "Re^n: rest".
void reply_subject(const char* old, const char* from, int comment, char* out, std::size_t size);
