// Shared file access: every file is opened through this layer, which keeps the
// semaphore table (who uses which file how), the handle table (which task owns
// which open file) and the table of named locks; at task end all are released.
#pragma once
#include <cstdio>

FILE* s_fopen(const char* name, const char* mode);   // modes "sr", "lw+b", "sab" ...
int s_open(const char* name, const char* mode);      // raw handle or -1
void s_fclose(FILE* stream);
void s_close(int handle);
void s_setopt(int handle, int option);
void s_fsetopt(FILE* stream, int option);
int s_state(const char* name);
int resetreadonly(const char* name);
void s_unlink(const char* name);
void s_rename(const char* oldname, const char* newname);
void s_closeall(int id);
int s_lock(const char* name);
int s_islocked(const char* name);
void s_unlock(const char* name);
void clear_file_tables();
void list_openfiles();
void list_semaphores();
