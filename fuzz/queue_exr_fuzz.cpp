// A rendered OpenEXR frame, as the queue converts it into the job's output
// (frames from another queue come over the network). Byte 0 picks the
// output format.

#include <cstdint>
#include <string>

#include "BPath.h"
#include "FuzzSupport.h"
#include "QUFrameTaskRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kOutputs[] = {"out.png", "out.psd", "out.hdr", "out.tif"};
  const char* output = kOutputs[data[0] % 4];
  const std::string source = fuzz::WriteScratchFile("frame.exr", data + 1, size - 1);
  const std::string destination = fuzz::ScratchFolder() + "/" + output;
  ConvertFile(BPath(source.c_str(), BPath::kPosixPath), BPath(destination.c_str(), BPath::kPosixPath), 0);
  return 0;
}
