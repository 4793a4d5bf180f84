#include "HostHandle.h"

#include <cstdlib>
#include <cstring>

namespace {

// The master pointer is the record's first member, so the handle is the
// record's address.
struct HandleRecord {
  char* master;
  unsigned long size;
  unsigned long capacity;
  unsigned int locks;
};

HandleRecord* RecordOf(char** h) { return reinterpret_cast<HandleRecord*>(h); }

}  // namespace

char** HostHandle_New(unsigned long size, bool clear) {
  auto* rec = static_cast<HandleRecord*>(std::malloc(sizeof(HandleRecord)));
  if (!rec) return nullptr;
  const unsigned long bytes = size ? size : 1;
  rec->master = static_cast<char*>(clear ? std::calloc(1, bytes) : std::malloc(bytes));
  if (!rec->master) {
    std::free(rec);
    return nullptr;
  }
  rec->size = size;
  rec->capacity = bytes;
  rec->locks = 0;
  return &rec->master;
}

void HostHandle_Dispose(char** h) {
  if (!h) return;
  HandleRecord* rec = RecordOf(h);
  std::free(rec->master);
  std::free(rec);
}

unsigned long HostHandle_Size(char** h) { return h ? RecordOf(h)->size : 0; }

bool HostHandle_SetSize(char** h, unsigned long size) {
  if (!h) return false;
  HandleRecord* rec = RecordOf(h);
  if (size <= rec->capacity) {
    rec->size = size;
    return true;
  }
  if (rec->locks) return false;  // would have to move
  char* moved = static_cast<char*>(std::realloc(rec->master, size));
  if (!moved) return false;
  rec->master = moved;
  rec->size = size;
  rec->capacity = size;
  return true;
}

bool HostHandle_Lock(char** h) {
  if (!h) return false;
  ++RecordOf(h)->locks;
  return true;
}

bool HostHandle_Unlock(char** h) {
  if (!h) return false;
  HandleRecord* rec = RecordOf(h);
  if (rec->locks) --rec->locks;
  return true;
}
