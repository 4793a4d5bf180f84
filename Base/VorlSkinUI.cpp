#include "VorlSkinUI.h"

#include <cstdio>

#include "BFileSearch.h"
#include "CPB_Globals.h"

namespace {

// Every flag bit set except 0x80 and the operating-system switch 0x1000000.
constexpr unsigned int kVorlSkinUIPlatformFlags = 0xFEFFFF7Fu;

}  // namespace

void VorlSkinUI_Initialize() {
  // The host gets no result, so a failure is at least reported on stderr.
  if (!CPB_Initialize::Create(nullptr, kVorlSkinUIPlatformFlags))
    std::fputs("VorlSkinUI_Initialize: the platform layer could not be started\n", stderr);
  BASE_Startup();
}

void VorlSkinUI_Shutdown() {
  BASE_Shutdown();
  CPB_Initialize::Destroy();
}

void BASE_Startup() {}

void BASE_Shutdown() { BFileSearch::FreeStatics(); }
