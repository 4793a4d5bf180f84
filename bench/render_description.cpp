// Renders one scanline render description (.xml beside its .objs file) the
// way a render-mode node does (load, display into an EXR tile file, frame
// end) and prints the process's peak resident size. A plain program, so that
// a memory profiler can run one render alone. It also prints the frame's
// handling time, from the frame's end call to its data freed (with
// DRAVO_FRAME_STEPS set the engine adds each step's time):
//
//   build-release/bench/render_description DESCRIPTION.xml [TILEFILE.exr]
//   heaptrack build-release/bench/render_description DESCRIPTION.xml

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TR_Pipeline.h"
#include "TR_Ri.h"
#include "TR_Xml.h"

namespace {

long peakKiB() {
  FILE* status = fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, status))
    if (strncmp(line, "VmHWM:", 6) == 0) kib = atol(line + 6);
  fclose(status);
  return kib;
}

void print(char const* text) { fprintf(stderr, "%s\n", text); }

std::string folderOf(std::string const& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s DESCRIPTION.xml [TILEFILE.exr]\n", argv[0]);
    return 2;
  }
  const std::string description = argv[1];
  const std::string folder = folderOf(description);
  const char* temp = getenv("TMPDIR");
  const std::string scratch = temp && *temp ? temp : "/tmp";
  const std::string tile = argc > 2 ? argv[2] : scratch + "/render_description.exr";
  TR_HostFuncs host{};
  host.print = print;
  host.loadShaderComponents = SMP_registerStdComponents;
  TR_World* world = nullptr;
  TR_RiBegin(&world, &host);
  if (!world) return 1;
  std::string error;
  if (TR_XmlLoadRenderState(world, description.c_str(), scratch.c_str(), {folder, scratch}, &error) != 0) {
    fprintf(stderr, "%s: %s\n", description.c_str(), error.c_str());
    TR_RiEnd(world);
    return 1;
  }
  const long loaded = peakKiB();
  TR_RiDisplay(world, tile.c_str(), "OpenEXR", "rgba", nullptr);
  const auto started = std::chrono::steady_clock::now();
  const int result = TR_RiFrameEnd(world);
  const double handling = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  TR_RiEnd(world);
  printf("peak after loading %.1f MiB, after the render %.1f MiB (status %d); frame handling %.3f s\n",
         loaded / 1024.0, peakKiB() / 1024.0, result, handling);
  return result == 0 ? 0 : 1;
}
