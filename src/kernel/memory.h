// Task-owned memory: every long-lived block is entered in the block table with
// its size, a four-letter label and its owner task, so that the end of a task
// frees what it left behind. Labels beginning with '*' belong to no task.
#pragma once
#include <cstddef>

// 150 global entries plus 4 per task slot (the DOS size of 150 ends user tasks
// with "blk full" under ordinary load).
constexpr int block_slots = 150 + 4 * 80;
constexpr int no_owner = 255;

struct block_entry {
  void* address;
  std::size_t size;
  char label[5];
  int owner;
};
extern block_entry block_table[block_slots];

void* t_malloc(std::size_t size, const char* label);
void t_free(void* address);
void* t_realloc(void* address, std::size_t size);
int t_settaskid(void* address, int id);
void t_allfree(int id);
void free_deferred();
void clear_block_table();
// STATUS MEMORY and MEM; the blocks' addresses only with addresses set
void memory_list(unsigned options, bool addresses);
int blocks_in_use(int owner);     // count of used entries of an owner (-1: all)
