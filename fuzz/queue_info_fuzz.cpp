// A queue description ("GetInfo") as the queue client reads it back into
// job-list records.

#include <cstdint>
#include <string>
#include <vector>

#include "QUClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<QUEntryInfo> list;
  QUParseQueueInfo(std::string(reinterpret_cast<const char*>(data), size), &list, 1000);
  return 0;
}
