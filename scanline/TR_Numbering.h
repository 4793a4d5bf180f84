#pragma once

// Numbering of items that repeat, the way the frame's corner tables number
// them, with the items' hashes worked out on many threads.
//
// The tables give each distinct item a number in the order the items come,
// looking an item up only among the distinct items of the current window:
// before each item, a table of `slots` slots that already holds half as
// many distinct items as it has slots (counting the one to come) starts a
// new window, forgetting the items before. An item that equals one of the
// window gets that one's number; any other gets the next number, and an
// item met again only after its window ended is numbered again. Items that
// repeat come near each other, so that the window's items stay in the
// processor's caches while the items are read in order; their hashes are
// what the threads share out, a block of items at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "BParallelRanges.h"
#include "TR_PageVector.h"

// numbers[i] becomes item i's number, for i in [0, count); returns how many
// numbers were given. hash(i) is item i's hash (equal items hash alike),
// called from many threads at once. The rest runs on the caller's thread,
// in item order: fresh(i, n) is called when item i takes the new number n,
// for the caller to keep what it compares, same(i, n) tells whether item i
// equals the item numbered n, and numbered(i) follows item i's numbering
// (numbers[i] is its number then; the caller is done with the item). The
// hashes are made `block` items at a time. slots is a power of two. numbers must
// hold count entries; count below UINT32_MAX. Throws std::bad_alloc when
// its scratch arrays cannot be had (or what fresh throws).
template <class Hash, class Same, class Fresh, class Numbered>
uint32_t TR_numberInWindows(size_t count, size_t slots, int threads, Hash hash, Same same, Fresh fresh,
                            Numbered numbered, uint32_t* numbers, size_t block = size_t(1) << 20) {
  if (count == 0) return 0;
  // The items go in blocks: the threads make a block's hashes (in numbers),
  // then the block is numbered, so that numbers fills as the caller is done
  // with the items numbered (and can give back what they held).
  const size_t kItemsPerRange = 16384;
  if (block < 1) block = 1;
  auto hashBlock = [&](size_t from) {
    const size_t n = std::min(block, count - from);
    const size_t ranges = threads > 1 ? std::min(n / kItemsPerRange + 1, size_t(4 * threads)) : 1;
    BForEachRangeOn(n, ranges, threads, [&](size_t begin, size_t end, size_t) {
      for (size_t i = from + begin; i < from + end; ++i) numbers[i] = hash(i);
    });
  };
  // A slot holds the hash of its item (high half) and its number plus one
  // (low half; 0: empty), so that a probe reads one place.
  TR_PageVector<uint64_t> slot(slots);
  const size_t mask = slots - 1;
  uint32_t used = 0, windowStart = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i % block == 0) hashBlock(i);
    if (2 * (size_t(used - windowStart) + 1) > slots) {
      memset(slot.data(), 0, slots * sizeof(uint64_t));
      windowStart = used;
    }
    const uint32_t h = numbers[i];
    size_t at = h & mask;
    for (;; at = (at + 1) & mask) {
      const uint64_t s = slot[at];
      const uint32_t held = uint32_t(s);
      if (!held) {
        fresh(i, used);
        slot[at] = uint64_t(h) << 32 | ++used;
        numbers[i] = used - 1;
        break;
      }
      if (uint32_t(s >> 32) == h && same(i, held - 1)) {
        numbers[i] = held - 1;
        break;
      }
    }
    numbered(i);
  }
  return used;
}
