// A movie node's source as a scene or render description names it: the
// file's name is split into a numbered sequence, its neighbours are looked
// for, its size is read from the image, and the movie's frames are mapped,
// checked and registered by the node. Input: byte 0, bits 0-2 the count of
// neighbouring frame files to put beside it (below and above the number),
// bit 3 loop, bit 4 the Frame_Number input linked; then the file name up to
// a NUL (kept to letters, digits, '.', '_' and '-'); the rest is the content
// of every file.

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DEKesmireInterface.h"
#include "DEVideoShaderNode.h"
#include "FuzzSupport.h"

namespace {

std::string SafeName(const uint8_t* data, size_t size, size_t* used) {
  std::string name;
  size_t i = 0;
  for (; i < size && data[i] != 0; ++i) {
    const char c = static_cast<char>(data[i]);
    if (name.size() < 80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-'))
      name += c;
  }
  *used = i < size ? i + 1 : i;
  if (name.empty() || name[0] == '.') name.insert(0, "m");
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int neighbours = data[0] & 7;
  const bool loop = (data[0] & 8) != 0;
  const bool linked = (data[0] & 16) != 0;
  size_t used = 0;
  const std::string name = SafeName(data + 1, size - 1, &used);
  const uint8_t* content = data + 1 + used;
  const size_t contentSize = size - 1 - used;

  std::vector<std::string> written;
  written.push_back(fuzz::WriteScratchFile(name.c_str(), content, contentSize));
  std::string prefix, extension;
  int number = 0, digits = 0;
  if (DEVideoShaderImageSequence::SplitFrameName(name, &prefix, &number, &digits, &extension)) {
    for (int k = 1; k <= neighbours; ++k) {
      const long long n = (k % 2 ? static_cast<long long>(number) + (k + 1) / 2 : static_cast<long long>(number) - k / 2);
      if (n < 0 || n > INT_MAX) continue;
      char frame[160];
      snprintf(frame, sizeof frame, "%s%*.*lld.%s", prefix.c_str(), digits, digits, n, extension.c_str());
      written.push_back(fuzz::WriteScratchFile(frame, content, contentSize));
    }
  }

  DEKesmireInterface::AddStdShaderNodes();
  if (DEVideoShaderMovie* movie = DEVideoShaderMovie::Create(written[0].c_str())) {
    movie->Increment();
    for (int frame : {-1, 0, 1, 2, 7, 1000, INT_MAX}) {
      const int index = movie->FrameNumber(frame, loop);
      movie->FrameFile(index);
      movie->CheckFrame(frame, loop);
    }
    movie->Decrement();
  }
  {
    std::unique_ptr<DEKesmireShaderNode> node(DEKesmireInterface::CreateShaderNode("movie"));
    if (node) {
      node->InputByInternalName("Video_Source")->SetTheString(written[0].c_str());
      node->InputByInternalName("Loop_Movie")->SetTheColor(loop ? 1.0f : 0.0f, 0, 0);
      std::unique_ptr<DEKesmireShaderNode> counter(DEKesmireInterface::CreateShaderNode("frame_number"));
      if (linked && counter) node->InputByInternalName("Frame_Number")->SetNodeOutputViaIncomingNode(counter.get());
      node->UpdateDravoMaterial();
      node->ImageSourceTexture();
      node.reset();
    }
  }
  // Every input is tried afresh.
  DEVideoShaderNode::smBadMovieTable.clear();
  for (const std::string& path : written) unlink(path.c_str());
  return 0;
}
