#pragma once

// The FreeImage image library, loaded the first time a picture is read or
// written through it. Linked directly it and the fifteen or so codec
// libraries it links would be mapped, and its plug-ins set up, at the start
// of every program of the base library, most runs of which (a path-traced
// render, a queue that only passes files on) never touch such a picture.
//
// FreeImage.h still gives the types and constants; the functions are called
// through the table:
//
//   const BFreeImageFunctions* fi = BFreeImage();
//   if (fi == nullptr) return failed;   // BFreeImageLibrary::Shared().Reason() says why
//   FIBITMAP* bitmap = fi->Load(format, path, 0);
//
// Default arguments of FreeImage.h do not carry over to the table: every
// argument is given.

#include <FreeImage.h>

#include <mutex>
#include <string>

// Every FreeImage function the programs call.
#define BFREEIMAGE_FUNCTIONS(X)                                                                               \
  X(Initialise) X(GetFileType) X(FIFSupportsNoPixels) X(Load) X(LoadFromMemory) X(SaveToHandle) X(OpenMemory) \
  X(CloseMemory) X(SaveToMemory) X(AcquireMemory) X(Allocate) X(Clone) X(Unload) X(GetBits) X(GetScanLine)    \
  X(GetBPP) X(GetWidth) X(GetHeight) X(GetPitch) X(GetImageType) X(GetPalette) X(IsTransparent)               \
  X(GetTransparencyCount) X(GetTransparencyTable) X(GetGreenMask) X(SetDotsPerMeterX) X(SetDotsPerMeterY)     \
  X(ConvertFromRawBits) X(ConvertTo24Bits) X(ConvertTo32Bits) X(ConvertToRGBF) X(ConvertLine1To32)            \
  X(ConvertLine4To32) X(ConvertLine8To32) X(ConvertLine16To32_555) X(ConvertLine16To32_565)                   \
  X(ConvertLine24To32) X(TmoDrago03) X(Rescale) X(Rotate) X(Paste)

// FreeImage_Name is Name here, with FreeImage's own signature.
struct BFreeImageFunctions {
#define BFREEIMAGE_MEMBER(name) decltype(&FreeImage_##name) name = nullptr;
  BFREEIMAGE_FUNCTIONS(BFREEIMAGE_MEMBER)
#undef BFREEIMAGE_MEMBER
};

class BFreeImageLibrary {
 public:
  static constexpr const char* kLibraryName = "libfreeimage.so.3";

  // A loader of the library of that file name (looked up as dlopen does).
  explicit BFreeImageLibrary(const char* name = kLibraryName);
  BFreeImageLibrary(const BFreeImageLibrary&) = delete;
  BFreeImageLibrary& operator=(const BFreeImageLibrary&) = delete;

  // The functions, the library loaded and initialised on the first call
  // (once, whichever thread calls first; the others wait for it); null
  // when it cannot be loaded or lacks one of them, which is then said on
  // the standard error once. The library stays loaded for the life of the
  // process.
  const BFreeImageFunctions* Functions();
  // Why Functions() gave null (naming the library), else empty.
  const std::string& Reason();

  // The loader the programs share.
  static BFreeImageLibrary& Shared();
  // Makes the shared loader load the named file instead. For tests, and
  // only before anything has used it.
  static void SetSharedLibraryNameForTesting(const char* name);

 private:
  void Load();

  std::string fName;
  std::once_flag fOnce;
  BFreeImageFunctions fFunctions;
  bool fLoaded = false;
  std::string fReason;
};

// The shared loader's functions; null when the library is not available.
inline const BFreeImageFunctions* BFreeImage() { return BFreeImageLibrary::Shared().Functions(); }
