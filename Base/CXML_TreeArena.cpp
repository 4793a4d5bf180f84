#include "CXML_TreeArena.h"

#include "CXPString.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// One word in front of each object; the nodes and attributes need no more
// than a word's alignment.
constexpr std::size_t kHeader = sizeof(void*);
constexpr std::size_t kLargestBlock = 4u << 20;
// Blocks this large are mapped on their own with their pages made at once:
// one call instead of a page fault for every 4 KiB that the parse touches.
// (Huge pages are not asked for: on a busy machine the kernel may stop to
// compact memory for them, which costs far more than it saves.)
constexpr std::size_t kMappedBlock = 1u << 20;

// Blocks of the largest size that a freed document gives back are kept for
// the next one (up to kKeptBytes): their pages are already made, so a parse
// after the first neither faults them in again nor has the kernel zero them.
// They stay resident while kept (marking them lazily free to the kernel made
// every reuse fault again, which costs as much as a fresh block).
constexpr std::size_t kKeptBytes = 128u << 20;

struct KeptBlocks {
  std::mutex lock;
  void* blocks[kKeptBytes / kLargestBlock];
  std::size_t count = 0;
};

KeptBlocks& Kept() {
  static KeptBlocks* kept = new KeptBlocks;  // never freed: blocks may be returned at exit
  return *kept;
}

void* NewBlock(std::size_t size) {
  if (size < kMappedBlock) return std::malloc(size);
  if (size == kLargestBlock) {
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    if (kept.count > 0) return kept.blocks[--kept.count];
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void FreeBlock(void* block, std::size_t size) {
  if (size < kMappedBlock) {
    std::free(block);
    return;
  }
  if (size == kLargestBlock) {
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    if (kept.count < sizeof kept.blocks / sizeof kept.blocks[0]) {
      kept.blocks[kept.count++] = block;
      return;
    }
  }
  munmap(block, size);
}

CXML_TreeArena*& HeaderOf(void* object) {
  return *reinterpret_cast<CXML_TreeArena**>(static_cast<char*>(object) - kHeader);
}

// The header of a member object: not an arena, since it counts none.
CXML_TreeArena* MemberMark() {
  static char mark;
  return reinterpret_cast<CXML_TreeArena*>(&mark);
}

}  // namespace

CXML_TreeArena* CXML_TreeArena::Create() { return new (std::nothrow) CXML_TreeArena(); }

void CXML_TreeArena::Destroy() {
  for (Block* b = fBlocks; b != nullptr;) {
    Block* next = b->next;
    FreeBlock(b, b->size);
    b = next;
  }
  delete this;
}

void* CXML_TreeArena::TakeFromNewBlock(std::size_t size, std::size_t align) {
  // Blocks grow with the document, so a large one needs few of them.
  std::size_t blockSize = fNextSize;
  if (fNextSize < kLargestBlock) fNextSize *= 2;
  const std::size_t need = size + align + sizeof(Block) + 16;
  if (blockSize < need) blockSize = need;
  if (blockSize >= kMappedBlock) blockSize = (blockSize + 4095) & ~static_cast<std::size_t>(4095);
  Block* b = static_cast<Block*>(NewBlock(blockSize));
  if (b == nullptr) return nullptr;
  b->next = fBlocks;
  b->size = blockSize;
  fBlocks = b;
  fNext = reinterpret_cast<char*>(b) + sizeof(Block);
  fEnd = reinterpret_cast<char*>(b) + blockSize;
  const uintptr_t at = (reinterpret_cast<uintptr_t>(fNext) + align - 1) & ~static_cast<uintptr_t>(align - 1);
  fNext = reinterpret_cast<char*>(at + size);
  return reinterpret_cast<void*>(at);
}

void* CXML_TreeArena::AllocateObject(std::size_t size) {
  char* p = static_cast<char*>(Take(size + kHeader, alignof(void*)));
  if (p == nullptr) return nullptr;
  void* object = p + kHeader;
  HeaderOf(object) = this;
  Retain();
  return object;
}

void* CXML_TreeArena::AllocateParsed(std::size_t size) {
  char* p = static_cast<char*>(Take(size + kHeader, alignof(void*)));
  if (p == nullptr) return nullptr;
  void* object = p + kHeader;
  HeaderOf(object) = this;
  ++fUncounted;
  return object;
}

void* CXML_TreeArena::AllocateMember(std::size_t size) {
  char* p = static_cast<char*>(Take(size + kHeader, alignof(void*)));
  if (p == nullptr) return nullptr;
  void* object = p + kHeader;
  HeaderOf(object) = MemberMark();
  return object;
}

char* CXML_TreeArena::CopyText(const char* text, std::size_t length) {
  char* p = static_cast<char*>(Take(length + 1, 1));
  if (p == nullptr) return nullptr;
  // Most texts of a document are a few bytes long: two overlapping words
  // copy them without a library call.
  if (length > 16) {
    std::memcpy(p, text, length);
  } else if (length >= 8) {
    std::memcpy(p, text, 8);
    std::memcpy(p + length - 8, text + length - 8, 8);
  } else if (length >= 4) {
    std::memcpy(p, text, 4);
    std::memcpy(p + length - 4, text + length - 4, 4);
  } else {
    for (std::size_t i = 0; i < length; ++i) p[i] = text[i];
  }
  p[length] = '\0';
  return p;
}

namespace {

uint64_t Load64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

uint32_t Load32(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

char* CXML_TreeArena::CopyName(const char* name, uint32_t* lengthOut) {
  const std::size_t length = std::strlen(name);
  *lengthOut = static_cast<uint32_t>(length);
  if (length >= CXPString::kSizeMask) return nullptr;
  // Names are short: two (overlapping) words read from the front and the
  // back hold every byte of one of up to 16 bytes, so they serve as its
  // hash and, with the length, as the whole comparison.
  uint64_t head = 0, tail = 0;
  if (length >= 8) {
    head = Load64(name);
    tail = Load64(name + length - 8);
  } else if (length >= 4) {
    head = Load32(name);
    tail = Load32(name + length - 4);
  } else if (length > 0) {
    head = static_cast<unsigned char>(name[0]) | static_cast<unsigned>(static_cast<unsigned char>(name[length / 2])) << 8 |
           static_cast<unsigned>(static_cast<unsigned char>(name[length - 1])) << 16;
  }
  const uint64_t mixed = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ length) * 0xFF51AFD7ED558CCDull;
  const std::size_t hash = static_cast<std::size_t>(mixed >> 40);
  if (fNames == nullptr) {
    fNames = static_cast<Name*>(Take(sizeof(Name) * kNameSlots, alignof(Name)));
    if (fNames == nullptr) return nullptr;
    std::memset(static_cast<void*>(fNames), 0, sizeof(Name) * kNameSlots);
  }
  // A few probes; a document with more names than fit just copies the rest.
  for (std::size_t i = 0; i < 8; ++i) {
    Name& slot = fNames[(hash + i) & (kNameSlots - 1)];
    if (slot.text == nullptr) {
      char* copy = CopyText(name, length);
      if (copy != nullptr) slot = Name{copy, head, tail, static_cast<uint32_t>(length)};
      return copy;
    }
    if (slot.head == head && slot.tail == tail && slot.length == length &&
        (length <= 16 || std::memcmp(slot.text, name, length) == 0))
      return const_cast<char*>(slot.text);
  }
  return CopyText(name, length);
}

void* CXML_TreeArena::Allocate(std::size_t size) { return Take(size, alignof(void*)); }

namespace cxml_memory {

void* NewOnHeap(std::size_t size, bool nothrow) {
  char* p = static_cast<char*>(std::malloc(size + kHeader));
  if (p == nullptr) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  void* object = p + kHeader;
  HeaderOf(object) = nullptr;
  return object;
}

void* NewInArena(std::size_t size, CXML_TreeArena& arena) { return arena.AllocateObject(size); }

void* NewMemberInArena(std::size_t size, CXML_TreeArena& arena) { return arena.AllocateMember(size); }

void* NewParsedInArena(std::size_t size, CXML_TreeArena& arena) { return arena.AllocateParsed(size); }

CXML_TreeArena* ArenaOf(const void* object) { return HeaderOf(const_cast<void*>(object)); }

bool IsMember(const void* object) { return HeaderOf(const_cast<void*>(object)) == MemberMark(); }

void Delete(void* object) {
  if (object == nullptr) return;
  CXML_TreeArena* arena = HeaderOf(object);
  if (arena == nullptr)
    std::free(static_cast<char*>(object) - kHeader);
  else if (arena != MemberMark())
    arena->Release();
}

bool Own(CXPString& s) {
  if ((s.GetSizeWord() & CXPString::kNotOwned) == 0) return true;
  CXPString copy;
  if (!copy.Set(s.GetText())) return false;
  // A present but empty text keeps its storage (a null text means none).
  if (copy.GetText() == nullptr && s.GetText() != nullptr && !copy.Alloc(0, false)) return false;
  s.Attach(static_cast<char*>(nullptr), false);
  return s.Swap(copy);
}

}  // namespace cxml_memory
