#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

// Carves the objects of a tree from an arena or from the heap, with a header
// naming which in front of each object.
#define CXML_TREE_MEMORY_OPERATORS                                                                             \
  static void* operator new(std::size_t size) { return cxml_memory::NewOnHeap(size, false); }                 \
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {                               \
    return cxml_memory::NewOnHeap(size, true);                                                                 \
  }                                                                                                            \
  static void* operator new(std::size_t size, CXML_TreeArena& arena) noexcept {                               \
    return cxml_memory::NewInArena(size, arena);                                                               \
  }                                                                                                            \
  static void operator delete(void* object) { cxml_memory::Delete(object); }                                  \
  static void operator delete(void* object, const std::nothrow_t&) noexcept { cxml_memory::Delete(object); }  \
  static void operator delete(void* object, CXML_TreeArena&) noexcept { cxml_memory::Delete(object); }          \
  static void* operator new(std::size_t size, CXML_TreeArena& arena, cxml_memory::Member) noexcept {           \
    return cxml_memory::NewMemberInArena(size, arena);                                                         \
  }                                                                                                            \
  static void operator delete(void* object, CXML_TreeArena&, cxml_memory::Member) noexcept {                   \
    cxml_memory::Delete(object);                                                                               \
  }                                                                                                            \
  static void* operator new(std::size_t size, CXML_TreeArena& arena, cxml_memory::Parsed) noexcept {           \
    return cxml_memory::NewParsedInArena(size, arena);                                                         \
  }                                                                                                            \
  static void operator delete(void* object, CXML_TreeArena&, cxml_memory::Parsed) noexcept {                   \
    cxml_memory::Delete(object);                                                                               \
  }

class CXML_TreeArena;
namespace cxml_memory {
void* NewOnHeap(std::size_t size, bool nothrow);
void* NewInArena(std::size_t size, CXML_TreeArena& arena);  // null when out of memory
// An object that belongs to one already carved from the same arena and dies
// with it (an element's attributes): it counts no user of its own, which
// spares an atomic count per object, and deleting it frees nothing.
struct Member {};
constexpr Member kMember{};
void* NewMemberInArena(std::size_t size, CXML_TreeArena& arena);  // null when out of memory
// An object made by a running parse: counted as a user of the arena like
// any other, but in one step when the parse ends (CXML_TreeArena::
// CountParsed) instead of one atomic operation per object.
struct Parsed {};
constexpr Parsed kParsed{};
void* NewParsedInArena(std::size_t size, CXML_TreeArena& arena);  // null when out of memory
// The arena an object was carved from; only for objects known to come from
// one (not members).
CXML_TreeArena* ArenaOf(const void* object);
bool IsMember(const void* object);
void Delete(void* object);
}  // namespace cxml_memory

// The memory of one parsed document: its nodes, attributes and strings are
// carved from a few large blocks instead of a heap block each. The arena
// counts the objects carved from it that are still alive (plus one for the
// parse while it runs) and frees its blocks when the last one goes, so a
// node may still be removed, moved to another tree or kept after its tree is
// deleted. Strings carved from it are attached to their owners' strings
// without ownership; an owner that needs a longer string takes a heap one.
class CXML_TreeArena {
 public:
  // Null when out of memory.
  static CXML_TreeArena* Create();

  // Room for an object of size bytes (word-aligned); counts one user.
  void* AllocateObject(std::size_t size);
  // Room for an object that an object of this arena owns; counts no user.
  void* AllocateMember(std::size_t size);
  // Room for an object made by the parse that holds this arena: its user is
  // counted by CountParsed. Only the parse's own thread carves from the
  // arena while it runs, and the parse's hold keeps the count above zero
  // even when such an object is deleted before it is counted.
  void* AllocateParsed(std::size_t size);
  // Adds the users of the objects carved with AllocateParsed so far.
  void CountParsed() {
    if (fUncounted != 0) fUsers.fetch_add(fUncounted, std::memory_order_relaxed);
    fUncounted = 0;
  }
  // A NUL-terminated copy of the first length bytes of text; counts no user
  // (a string lives as long as the object that holds it).
  char* CopyText(const char* text, std::size_t length);
  // A NUL-terminated copy of a name (an element's or an attribute's): a
  // document repeats a few names many times, so each name is stored once
  // and later copies share it; *length gets its length. Counts no user.
  // Like every arena string it is never written in place (an owner copies
  // it to the heap first).
  char* CopyName(const char* name, uint32_t* length);
  // Untyped room (pointer-aligned) for a user's own arrays.
  void* Allocate(std::size_t size);

  void Retain() { fUsers.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (fUsers.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy();
  }

  // Freeing a whole document at once. The arena knows the node that heads
  // its document and whether the document is still whole: every node
  // carved from the arena that is alive lies below that head, no node from
  // elsewhere does, and none of them holds memory of its own (heap texts or
  // attributes). Then deleting the head need not visit the nodes below it:
  // they all go with the arena. Any change that could break this (a node
  // moved, removed, added, deleted or given new text or attributes) marks
  // the document broken up, for good; it is then freed node by node.
  void SetHead(const void* head) { fHead = head; }
  bool IsHead(const void* node) const { return node == fHead; }
  bool GoesWhole(const void* head) const { return head == fHead && fWhole.load(std::memory_order_relaxed); }
  void BreakUp() { fWhole.store(false, std::memory_order_relaxed); }
  // Called by the head's destructor when the document goes whole: the head
  // holds the only user left that matters, so the delete that follows the
  // destructor frees the arena.
  void ForgetAllButHead() { fUsers.store(1, std::memory_order_relaxed); }

  CXML_TreeArena(const CXML_TreeArena&) = delete;
  CXML_TreeArena& operator=(const CXML_TreeArena&) = delete;

 private:
  struct Block {
    Block* next;
    std::size_t size;
  };
  // A stored name with the two words that its bytes are read into (see
  // CopyName), which for a name of up to 16 bytes hold all of it.
  struct Name {
    const char* text;
    uint64_t head;
    uint64_t tail;
    uint32_t length;
  };
  static constexpr std::size_t kNameSlots = 1024;

  CXML_TreeArena()
      : fUsers(1),
        fUncounted(0),
        fBlocks(nullptr),
        fNext(nullptr),
        fEnd(nullptr),
        fNextSize(64 * 1024),
        fNames(nullptr),
        fHead(nullptr),
        fWhole(true) {}
  ~CXML_TreeArena() = default;
  void Destroy();
  // The next size bytes at align (a power of two); a new block when the
  // current one is full. Inline: a parse takes millions of small pieces.
  void* Take(std::size_t size, std::size_t align) {
    const uintptr_t at = (reinterpret_cast<uintptr_t>(fNext) + align - 1) & ~static_cast<uintptr_t>(align - 1);
    if (fNext == nullptr || at + size > reinterpret_cast<uintptr_t>(fEnd)) return TakeFromNewBlock(size, align);
    fNext = reinterpret_cast<char*>(at + size);
    return reinterpret_cast<void*>(at);
  }
  void* TakeFromNewBlock(std::size_t size, std::size_t align);

  std::atomic<long> fUsers;
  long fUncounted;  // objects of the running parse not yet in fUsers
  Block* fBlocks;
  char* fNext;
  char* fEnd;
  std::size_t fNextSize;
  Name* fNames;  // kNameSlots, made with the first name
  const void* fHead;
  std::atomic<bool> fWhole;
};

class CXPString;
namespace cxml_memory {
// Gives s a heap buffer of its own, with the same text, when its buffer was
// carved from an arena (which lets it grow again); true when it already had
// one. Called before a string of the tree is changed.
bool Own(CXPString& s);
}  // namespace cxml_memory
