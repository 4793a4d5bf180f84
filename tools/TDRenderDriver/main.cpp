// TDRenderDriver <TDRender> <application folder> <scene file> <output image> [width height [stall seconds [frame]]]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TDRenderDriver.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr,
            "usage: %s <TDRender> <application folder> <scene file> <output image> [width height [stall seconds "
            "[frame]]]\n",
            argv[0]);
    return 2;
  }
  TDRenderDriver::Settings settings;
  // Paths relative to the current folder are made whole: the render node
  // takes them from a folder of its own.
  auto whole = [](const char* path) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? std::string(path) : full.lexically_normal().string();
  };
  settings.renderNode = whole(argv[1]);
  settings.appFolder = whole(argv[2]);
  settings.sceneFile = whole(argv[3]);
  settings.outputFile = whole(argv[4]);
  if (argc >= 7) {
    settings.width = atoi(argv[5]);
    settings.height = atoi(argv[6]);
  }
  if (argc >= 8) settings.stallSeconds = atof(argv[7]);
  if (argc >= 9) settings.frame = atoi(argv[8]);
  if (settings.width < 1 || settings.height < 1) {
    fprintf(stderr, "%s: the image size must be positive\n", argv[0]);
    return 2;
  }
  if (settings.frame < 1) {
    fprintf(stderr, "%s: the frame is counted from 1\n", argv[0]);
    return 2;
  }
  // An interrupted command ends the render nodes it started.
  struct sigaction action = {};
  action.sa_handler = [](int) { TDRenderDriver::Interrupt(); };
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  TDRenderDriver driver(settings);
  if (driver.Run() != 0) {
    fprintf(stderr, "%s: %s\n", argv[0], driver.Error().c_str());
    return 1;
  }
  return 0;
}
