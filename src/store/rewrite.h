// Replacing a store file by a new version (bulletin.vrn, list.vrn): the new
// content goes to name.$$$, the old file is kept as name.bak, the new one
// takes the name in one rename (util/files replace_durably); recovery of
// the sequence that older versions left unfinished when killed.
#pragma once
#include <cstdio>

// Steps of a rewrite, reported to rewrite_probe when it is set (null in the
// mailbox; tests stop a process at a chosen step to check the invariants).
enum class rewrite_step { opened, record, written, done };
extern void (*rewrite_probe)(rewrite_step step);

// Opens target's ".$$$" for writing ("swb"); null on failure ("fopen %s
// errno=%d %s", level 2). When the target is missing, a stale ".bak" is
// deleted first (invariant 2 of rewrite.cpp).
std::FILE* rewrite_open(const char* target);
// Flushes the new file to disk, closes it and puts it in place: the old
// file kept as ".bak", ".$$$" renamed over the target, the directory
// flushed. 0 on success; on a failure ("write %s errno=%d %s", level 2) the
// ".$$$" is deleted and the target left as it was (-1).
int rewrite_commit(std::FILE* f, const char* target);
// Reports one record written to the new file (rewrite_step::record).
void rewrite_progress();
// Closes and deletes an unfinished new file.
void rewrite_abort(std::FILE* f, const char* target);
// When target is missing but a finished ".$$$" waits beside its ".bak" (an
// older version killed between its two renames), the ".$$$" takes the
// name. 1 when it did.
int rewrite_recover(const char* target);
// name with its extension replaced (".$$$", ".bak") into out (size bytes).
void rewrite_name(const char* target, const char* extension, char* out, std::size_t size);
