// Arbitrary bytes opened as a block file ("DVCF"): read-only, then for
// update with blocks allocated, reclaimed, freed and read, which walks the
// free list the file holds.

#include <cstdint>

#include "Fmgr.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char block[256];
  const std::string path = fuzz::WriteScratchFile("blocks.dvc", data, size);
  {
    Fmgr f;
    if (f.Open(path.c_str(), Fmgr::kReadOnly)) {
      const Fmgr::FileHeader& h = f.GetHeader();
      f.Fetch(block, sizeof block, static_cast<long>(h.start));
      FBlkHeader free;
      if (h.freeHead != 0) f.FetchFBlkHdr(free, static_cast<long>(h.freeHead));
      f.Close(0);
    }
  }
  {
    Fmgr f;
    if (!f.Open(path.c_str(), Fmgr::kUpdate)) return 0;
    const unsigned sizes[] = {16, 100, 17, 4000, 48};
    long at[5] = {};
    for (int i = 0; i < 5 && f.IsGood(); ++i) at[i] = f.Alloc(sizes[i]);
    if (f.IsGood() && at[1] > 0) f.Free(sizes[1], at[1]);
    if (f.IsGood() && at[3] > 0) f.Free(sizes[3], at[3]);
    if (f.IsGood()) f.Reclaim(40);
    if (f.IsGood()) f.Reclaim(16);
    if (f.IsGood()) f.Alloc(64);
    if (f.IsGood() && at[4] > 0) f.Fetch(block, sizes[4], at[4]);
    f.Close(1);
  }
  return 0;
}
