/*
 * Saves an offscreen as a PNG in three stages: ToBitmap copies its pixels into a FreeImage bitmap,
 * FreeImage encodes that into a memory stream, and CPB_File writes the encoded bytes. SaveToFile
 * drives the stages and owns the bitmap and the stream. The target is opened only after encoding
 * has succeeded.
 */
#include "CPB_OffscreenIO.h"

#include "BFreeImageLibrary.h"

#include <algorithm>

#include "CPB_File.h"
#include "CPB_FileSpec.h"
#include "CPB_Offscreen.h"
#include "HostBitmapContext.h"

namespace {

// The offscreen's pixels as a FreeImage bitmap (rows bottom-up there), or
// null.
FIBITMAP* ToBitmap(const BFreeImageFunctions& fi, const CPB_Offscreen* off) {
  const HostBitmapContext* ctx = off->mContext;
  if (!ctx || !ctx->pixels || ctx->width < 1 || ctx->height < 1) return nullptr;
  const int w = ctx->width, h = ctx->height;
  int bpp = 24;
  if (ctx->format == kHostPixelGrey8) bpp = 8;
  if (ctx->format == kHostPixelBGRA32Pre) bpp = 32;
  FIBITMAP* dib = fi.Allocate(w, h, bpp, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
  if (!dib) return nullptr;
  if (bpp == 8) {
    RGBQUAD* pal = fi.GetPalette(dib);
    for (int i = 0; i < 256 && pal; ++i) {
      pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = static_cast<BYTE>(i);
      pal[i].rgbReserved = 0;
    }
  }
  // The source step comes from the context, not from `bpp`: a BGRX32 pixel takes four bytes here
  // but only three in the 24-bit bitmap.
  const int srcBpp = ctx->bitsPerPixel / 8;
  for (int y = 0; y < h; ++y) {
    const unsigned char* s = ctx->pixels + static_cast<size_t>(y) * ctx->rowBytes;
    BYTE* d = fi.GetScanLine(dib, h - 1 - y);
    for (int x = 0; x < w; ++x, s += srcBpp) {
      switch (ctx->format) {
        case kHostPixelGrey8:
          d[x] = s[0];
          break;
        case kHostPixelBGR24:
        case kHostPixelBGRX32:
          d[3 * x + FI_RGBA_BLUE] = s[0];
          d[3 * x + FI_RGBA_GREEN] = s[1];
          d[3 * x + FI_RGBA_RED] = s[2];
          break;
        case kHostPixelBGRA32Pre: {
          // Files keep straight alpha.
          const unsigned a = s[3];
          // Undoes the premultiplication with rounding: c = 64 at a = 128 gives (16320 + 64) / 128
          // = 128. Alpha 0 has no colour to recover and would divide by zero, so it gives 0. The
          // cap catches a colour above its alpha, which would overflow the byte.
          auto un = [a](unsigned c) -> BYTE {
            return a == 0 ? 0 : static_cast<BYTE>(std::min(255u, (c * 255 + a / 2) / a));
          };
          d[4 * x + FI_RGBA_BLUE] = un(s[0]);
          d[4 * x + FI_RGBA_GREEN] = un(s[1]);
          d[4 * x + FI_RGBA_RED] = un(s[2]);
          d[4 * x + FI_RGBA_ALPHA] = static_cast<BYTE>(a);
          break;
        }
      }
    }
  }
  return dib;
}

}  // namespace

bool CPB_OffscreenIO::SaveToFile(CPB_FileSpec* spec, CPB_Offscreen* offscreen) {
  if (!spec || !offscreen || !offscreen->mValid) return false;
  CPB_File file(spec);
  if (!file.mValid) return false;

  // Without the image library nothing is written (it has said why).
  const BFreeImageFunctions* loaded = BFreeImage();
  if (!loaded) return false;
  const BFreeImageFunctions& fi = *loaded;

  // Encode first, so that a failure leaves the existing file alone.
  FIBITMAP* dib = ToBitmap(fi, offscreen);
  if (!dib) return false;
  FIMEMORY* mem = fi.OpenMemory(nullptr, 0);
  bool ok = mem && fi.SaveToMemory(FIF_PNG, dib, mem, PNG_DEFAULT);
  fi.Unload(dib);
  BYTE* data = nullptr;
  DWORD size = 0;
  // AcquireMemory lends a pointer into the stream's own buffer, so `mem` has to stay open until
  // the write below is done.
  if (ok) ok = fi.AcquireMemory(mem, &data, &size) && data && size > 0;

  if (ok) ok = file.Open(CPB_File::kReplace);
  if (ok) {
    unsigned int done = 0;
    const bool written = file.Write(data, size, &done) && done == size;
    // Close puts the new file in place only when everything was written.
    ok = file.Close() && written;
  }
  if (mem) fi.CloseMemory(mem);
  return ok;
}

CPB_Offscreen* CPB_OffscreenIO::LoadFromFile(CPB_FileSpec* spec) {
  if (spec) {
    CPB_File file(spec);
    if (file.mValid && file.Exists() && file.Open(CPB_File::kRead)) file.Close();
  }
  return nullptr;
}

CPB_Offscreen* CPB_OffscreenIO::LoadFromFile(CPB_FileSpec* spec, int) { return LoadFromFile(spec); }

void CPB_EnableGDIPlus(bool) {}
