// The shader-tree text file: SMP_loadShader on a render world whose
// component table knows two node kinds, then the tree is disposed. Every
// image path the loader hands to the host must lie in the texture folder.
//
// Byte 0: bit 0 gives the world the host's image loader, bit 1 the host's
// texture ids, bit 2 a texture folder (else none); the rest is the file.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "TR_Platform.h"
#include "TR_Ri.h"
#include "TR_Shading.h"
#include "TR_World.h"

namespace {

char const kFolder[] = "/textures/";

TR_rgbColor Evaluate(TR_World*, SMP_node*, TR_Globals*, int) { return TR_rgbColor{0, 0, 0}; }

// A path outside the texture folder is a finding.
void CheckPath(char const* path, bool withFolder) {
  const std::string p(path);
  if (withFolder && p.compare(0, strlen(kFolder), kFolder) != 0) std::abort();
  const std::string name = withFolder ? p.substr(strlen(kFolder)) : p;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") std::abort();
}

bool sWithFolder = false;
int LoadImage(TR_World*, void**, char* path) {
  CheckPath(path, sWithFolder);
  return path[0] & 1;
}
int TextureId(TR_World*, char* path) { return path[0] ? int(path[0]) % 3 - 1 : -1; }

void AddComponent(TR_World* world, char const* name, std::initializer_list<int> types) {
  const int index = SMP_addComponent(world, name, Evaluate);
  if (index < 0) return;
  SMP_component* c = world->components[index];
  c->numInputs = int(types.size());
  c->inputTypes = static_cast<int8_t*>(TR_platform_malloc(world, types.size()));
  int i = 0;
  for (int t : types) c->inputTypes[i++] = int8_t(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  fuzz::WriteScratchFile("tree.shd", data + 1, size - 1);
  // Shader names are file names in the current folder; the fuzzer's own
  // paths are relative to the folder it started in.
  static const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home < 0 || chdir(fuzz::ScratchFolder().c_str()) != 0) std::abort();

  // One world for the whole run: the loader keeps nothing in it.
  static TR_World* world = [] {
    TR_World* made = nullptr;
    TR_HostFuncs host{};
    host.print = [](char const*) {};
    TR_RiBegin(&made, &host);
    if (!made) std::abort();
    AddComponent(made, "Surface", {SMP_InputColor, SMP_InputString, SMP_InputFloat});
    AddComponent(made, "Mix", {SMP_InputVector});
    return made;
  }();
  world->hostFuncs.loadImage = (options & 1) ? LoadImage : nullptr;
  world->hostFuncs.loadTexture = (options & 2) ? TextureId : nullptr;
  sWithFolder = (options & 4) != 0;
  TR_shaderTree_ tree{};
  SMP_loadShader(world, "tree.shd", &tree, sWithFolder ? kFolder : nullptr);
  SMP_disposeShader2(&tree);
  if (fchdir(home) != 0) std::abort();
  return 0;
}
