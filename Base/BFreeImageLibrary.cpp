#include "BFreeImageLibrary.h"

#include <dlfcn.h>

#include <cstdio>

BFreeImageLibrary::BFreeImageLibrary(const char* name) : fName(name ? name : "") {}

const BFreeImageFunctions* BFreeImageLibrary::Functions() {
  std::call_once(fOnce, [this] { Load(); });
  return fLoaded ? &fFunctions : nullptr;
}

const std::string& BFreeImageLibrary::Reason() {
  // Waits for a load under way on another thread.
  Functions();
  return fReason;
}

void BFreeImageLibrary::Load() {
  // An empty name would give the program itself.
  void* library = fName.empty() ? nullptr : dlopen(fName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (fName.empty()) {
    fReason = "no image library is named";
  } else if (library == nullptr) {
    const char* why = dlerror();
    fReason = "the image library " + fName + " cannot be loaded";
    if (why != nullptr) fReason += std::string(": ") + why;
  } else {
    BFreeImageFunctions f;
    std::string missing;
#define BFREEIMAGE_BIND(name)                                                              \
  f.name = reinterpret_cast<decltype(f.name)>(dlsym(library, "FreeImage_" #name));        \
  if (f.name == nullptr && missing.empty()) missing = "FreeImage_" #name;
    BFREEIMAGE_FUNCTIONS(BFREEIMAGE_BIND)
#undef BFREEIMAGE_BIND
    if (!missing.empty()) {
      // Kept loaded all the same: its initialiser has run, and unloading a
      // library whose plug-ins are set up is not worth the risk.
      fReason = "the image library " + fName + " lacks " + missing;
    } else {
      // The library's own initialiser has set up its plug-ins; this holds
      // them for the life of the process, as the programs always have.
      f.Initialise(FALSE);
      fFunctions = f;
      fLoaded = true;
    }
  }
  if (!fLoaded) std::fprintf(stderr, "%s\n", fReason.c_str());
}

BFreeImageLibrary& BFreeImageLibrary::Shared() {
  // Never destroyed: images may still be freed by other static objects'
  // destructors at exit.
  static BFreeImageLibrary* shared = new BFreeImageLibrary();
  return *shared;
}

void BFreeImageLibrary::SetSharedLibraryNameForTesting(const char* name) { Shared().fName = name ? name : ""; }
