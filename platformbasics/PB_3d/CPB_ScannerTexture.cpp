#include "CPB_ScannerTexture.h"

CPB_ScannerTextureRGB::CPB_ScannerTextureRGB() : mTextureAlpha(0) {}

void CPB_ScannerTextureRGB::UpdateScanner() {
  if (mUpdateHook && mUpdateHook(this)) return;
  mScanProc = &CPB_Scanner::ScanTwoEdgesNULL;
}

CPB_ScannerTexture::CPB_ScannerTexture() : mWholePolygons(0), mFlatColor(0), mBlendSource{} {}

void CPB_ScannerTexture::UpdateScanner() {
  if (mUpdateHook && mUpdateHook(this)) return;
  mScanProc = &CPB_Scanner::ScanTwoEdgesNULL;
}

CPB_ScannerEnv::CPB_ScannerEnv() : mMode12(0) {
  CPB_Point3d c{1.0f, 0.5f, 0.8f};
  SetColor(&c);
}

void CPB_ScannerEnv::UpdateScanner() {
  if (mUpdateHook && mUpdateHook(this)) return;
  mScanProc = &CPB_Scanner::ScanTwoEdgesNULL;
}

void CPB_ScannerEnv::SetColor(CPB_Point3d* colour) {
  if (!colour) return;
  auto byte = [](float c) -> uint32_t {
    const double v = static_cast<double>(c) * 65536.0;
    if (!(v > 0.0)) return 0;
    if (v >= 2147483647.0) return 255;
    const uint32_t b = static_cast<uint32_t>(static_cast<int32_t>(v)) >> 8;
    return b > 255 ? 255 : b;
  };
  const uint32_t r = byte(colour->x), g = byte(colour->y), b = byte(colour->z);
  mEnvColor[0] = r << 16 | g << 8 | b;
  mEnvColor[1] = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
  mEnvColor[2] = r / 8 * 256;
  mEnvColor[3] = g / 8 * 256;
  mEnvColor[4] = b / 8 * 256;
  mEnvColor[5] = r;
  mEnvColor[6] = g;
  mEnvColor[7] = b;
  mEnvColor[8] = mEnvColor[2] / 2;
  mEnvColor[9] = mEnvColor[3] / 2;
  mEnvColor[10] = mEnvColor[4] / 2;
}

CPB_LineScannerEnv::CPB_LineScannerEnv() : mMode12(0), mLineColor{0.5f, 0.5f, 0.5f}, mTextureScale{1.0f, 1.0f} {}

CPB_LineScannerEnv::~CPB_LineScannerEnv() {}

// The textured and environment spans are not here yet: these polygon entry
// points take their arguments and draw nothing.
void CPB_ScannerTextureRGB::ScanPlaneUV(CPB_Point3d*, CPB_Point3d*, CPB_Point2d*, unsigned const*, unsigned const*,
                                        unsigned const*, unsigned) {}
void CPB_ScannerTextureRGB::ScanPlaneUV_NP(CPB_Point3d*, CPB_Point3d*, CPB_Point2d*, unsigned const*,
                                           unsigned const*, unsigned const*, unsigned) {}
void CPB_ScannerTexture::ScanPlaneUV(CPB_Point3d*, CPB_Point2d*, unsigned const*, unsigned const*, unsigned) {}
void CPB_ScannerTexture::ScanPlaneUV_NP(CPB_Point3d*, CPB_Point2d*, unsigned const*, unsigned const*, unsigned) {}
void CPB_ScannerEnv::ScanPlaneEnv(CPB_Point3d*, CPB_Point2d*, unsigned const*, unsigned const*, unsigned) {}
void CPB_ScannerEnv::ScanPlaneEnv_NP(CPB_Point3d*, CPB_Point2d*, unsigned const*, unsigned const*, unsigned) {}
void CPB_ScannerEnv::ScanPlaneEnvUV(CPB_Point3d*, CPB_Point2d*, CPB_Point2d*, unsigned const*, unsigned const*,
                                    unsigned const*, unsigned) {}
void CPB_ScannerEnv::ScanPlaneEnvUV_NP(CPB_Point3d*, CPB_Point2d*, CPB_Point2d*, unsigned const*, unsigned const*,
                                       unsigned const*, unsigned) {}
