// Task-owned memory: ownership, '*' blocks, the table limit, bad frees.
#include <gtest/gtest.h>
#include <cstring>
#include "kernel/memory.h"
#include "kernel/task.h"
#include "support/run_tasks.h"

namespace {
// Global, because the task function cannot capture and the address is needed after that task has
// ended.
void* kept_block;
// Gives the table index of a block, or -1 if the address is not registered.
int find(void* p) {
  for (int i = 0; i < block_slots; i++)
    if (block_table[i].address == p) return i;
  return -1;
}
}  // namespace

TEST(Memory, StarBlocksSurviveTheirTaskOthersAreFreed) {
  run_as_task([] {
    void* task_block = nullptr;
    int id = t_start(0, 0, [](char*) {
      kept_block = t_malloc(10, "*keep");
      t_malloc(10, "gone");
    }, "alloc");
    // Gives the finished task up to five delays to leave the table, so a task that hangs fails the
    // test instead of blocking it.
    for (int i = 0; i < 5 && task_table[id]; i++) t_delay(0);
    (void)task_block;
    int e = find(kept_block);
    ASSERT_GE(e, 0);
    EXPECT_EQ(block_table[e].owner, no_owner);
    EXPECT_STREQ(block_table[e].label, "*kee");   // labels keep 4 characters
    EXPECT_EQ(blocks_in_use(id), 0);
    t_free(kept_block);
  });
}

TEST(Memory, FullTableEndsTheAllocatingTaskAndFreesItsBlocks) {
  static int reached;
  reached = 0;
  run_as_task([] {
    int before = blocks_in_use(-1);
    int id = t_start(0, 0, [](char*) {
      // One request more than there are slots, so the table overflows even if it was empty at the
      // start.
      for (int i = 0; i <= block_slots; i++) {
        if (!t_malloc(8, "fill")) break;
        reached++;
      }
      reached = -1;   // not reached: "blk full" ends the task
    }, "filler");
    for (int i = 0; i < 5 && task_table[id]; i++) t_delay(0);
    // A value above 0 shows two things: some requests succeeded, and the assignment of -1 was not
    // reached.
    EXPECT_GT(reached, 0);
    EXPECT_EQ(task_table[id], nullptr);
    EXPECT_EQ(blocks_in_use(-1), before);
  });
}

TEST(Memory, FreeOfAnUnknownAddressChangesNothing) {
  run_as_task([] {
    int before = blocks_in_use(-1);
    int local;
    t_free(&local);
    t_free(nullptr);
    EXPECT_EQ(blocks_in_use(-1), before);
    void* p = t_malloc(16, "test");
    p = t_realloc(p, 4096);
    ASSERT_NE(p, nullptr);
    // The block may have moved, so it is looked up by its new address; the entry must follow it
    // and change from 16 to 4096 bytes.
    EXPECT_EQ(block_table[find(p)].size, 4096u);
    t_free(p);
  });
}
