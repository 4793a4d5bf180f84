// A render node program for the tests: the real node built around the fake
// render interface and scene source, so that a test client can replay the
// render queue's calls against a separate process that writes real files.
// The camera name and renderer come from FAKE_NODE_CAMERA and
// FAKE_NODE_RENDERER; FAKE_NODE_TEXTURE adds one texture path.

#include <cstdlib>

#include "FakeTDInterface.h"
#include "TDRenderNode.h"

namespace {
TDInterface* CreateFake() { return new fakenode::FakeTDInterface(); }
void DestroyFake(TDInterface* iface) { delete iface; }
}  // namespace

int main(int argc, char** argv) {
  fakenode::InstallFakes();
  if (const char* camera = getenv("FAKE_NODE_CAMERA")) fakenode::Config().cameraName = camera;
  if (const char* renderer = getenv("FAKE_NODE_RENDERER")) fakenode::Config().renderer = atoi(renderer);
  if (const char* texture = getenv("FAKE_NODE_TEXTURE")) fakenode::Config().textures.push_back(texture);
  return TDRenderMain(argc, argv, CreateFake, DestroyFake);
}
