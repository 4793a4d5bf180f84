// TDRenderDriver <TDRender> <application folder> <scene file> <output image> [width height [stall seconds [frame]]]
#include <signal.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TDRenderDriver.h"

namespace {

// A number written out whole in decimal digits (a sign allowed), from low to
// high: a size or frame that is cut or wraps would render another picture
// than the one asked for, under a name of its own.
bool WholeNumber(const char* text, long low, long high, int* value) {
  if (!text || !(isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+')) return false;
  char* end = nullptr;
  errno = 0;
  const long number = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || number < low || number > high) return false;
  *value = static_cast<int>(number);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A width comes with its height; nothing follows the frame.
  if (argc < 5 || argc == 6 || argc > 9) {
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
  if (argc >= 7 &&
      !(WholeNumber(argv[5], 1, INT_MAX, &settings.width) && WholeNumber(argv[6], 1, INT_MAX, &settings.height))) {
    fprintf(stderr, "%s: the image size must be positive whole numbers of pixels, not \"%s\" x \"%s\"\n", argv[0],
            argv[5], argv[6]);
    return 2;
  }
  if (argc >= 8) {
    char* end = nullptr;
    settings.stallSeconds = strtod(argv[7], &end);
    if (end == argv[7] || *end != '\0' || !std::isfinite(settings.stallSeconds) || settings.stallSeconds <= 0) {
      fprintf(stderr, "%s: the stall time must be a number of seconds above 0, not \"%s\"\n", argv[0], argv[7]);
      return 2;
    }
  }
  if (argc >= 9 && !WholeNumber(argv[8], 1, INT_MAX, &settings.frame)) {
    fprintf(stderr, "%s: the frame is counted from 1 in whole numbers, not \"%s\"\n", argv[0], argv[8]);
    return 2;
  }
  // A file-size limit is one more full disk: the picture that outgrows it
  // fails with the reason and leaves no part of itself, instead of a signal
  // that ends the driver midway through its save.
  signal(SIGXFSZ, SIG_IGN);
  // An interrupted command ends the render nodes it started. The stop is
  // held back and looked for at every step of the run, so none is missed
  // for the moment it came at; a handler stands in where it cannot be.
  if (!TDRenderDriver::BlockStops()) {
    struct sigaction action = {};
    action.sa_handler = [](int) { TDRenderDriver::Interrupt(); };
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }
  TDRenderDriver driver(settings);
  if (driver.Run() != 0) {
    fprintf(stderr, "%s: %s\n", argv[0], driver.Error().c_str());
    return 1;
  }
  return 0;
}
