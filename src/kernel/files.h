// Shared file access: every file is opened through this layer, which keeps the
// semaphore table (who uses which file how), the handle table (which task owns
// which open file) and the table of named locks; at task end all are released.
#pragma once
#include <cstdio>
#include "kernel/task.h"

// Table sizes: the global entries plus 4 per task slot (the DOS sizes of 20
// handles, 40 file names and 60 locks fill up under ordinary load on Linux).
constexpr int file_slots = 20 + 4 * task_slots;    // handle table (NFILE)
constexpr int sema_slots = 40 + 4 * task_slots;    // semaphore table (SEMA_MAX)
constexpr int lock_slots = 60 + 4 * task_slots;    // named locks
constexpr int name_max = 255;     // longest file or lock name (DOS: 50); longer ones are refused

// close options (raised only)
constexpr int close_keep = 0;
constexpr int close_delete_on_kill = 1;   // an unfinished output file
constexpr int close_delete = 2;           // a temporary file

FILE* s_fopen(const char* name, const char* mode);   // modes "sr", "lw+b", "sab" ...
int s_open(const char* name, const char* mode);      // raw handle or -1
void s_fclose(FILE* stream);
void s_close(int handle);
void s_setopt(int handle, int option);
void s_fsetopt(FILE* stream, int option);
int s_state(const char* name);       // 0 unused, 1 read, 2 append, 3 write
int resetreadonly(const char* name); // 1: the file was made writable
// 0 done, -1 failed with errno (both wait while the file is in use).
int s_unlink(const char* name);
int s_rename(const char* oldname, const char* newname);
void s_closeall(int id);
int s_lock(const char* name);
int s_islocked(const char* name);
void s_unlock(const char* name);
void clear_file_tables();
void list_openfiles();
void list_semaphores();
