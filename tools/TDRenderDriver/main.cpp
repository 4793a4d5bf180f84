// TDRenderDriver <TDRender> <application folder> <scene file> <output image> [width height [stall seconds]]
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "TDRenderDriver.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr,
            "usage: %s <TDRender> <application folder> <scene file> <output image> [width height [stall seconds]]\n",
            argv[0]);
    return 2;
  }
  TDRenderDriver::Settings settings;
  settings.renderNode = argv[1];
  settings.appFolder = argv[2];
  settings.sceneFile = argv[3];
  settings.outputFile = argv[4];
  if (argc >= 7) {
    settings.width = atoi(argv[5]);
    settings.height = atoi(argv[6]);
  }
  if (argc >= 8) settings.stallSeconds = atof(argv[7]);
  if (settings.width < 1 || settings.height < 1) {
    fprintf(stderr, "%s: the image size must be positive\n", argv[0]);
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
