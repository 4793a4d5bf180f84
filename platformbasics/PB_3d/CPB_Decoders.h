#pragma once

#include <cstdint>

#include "CPB_Point3d.h"

class CPB_Context3d;
class CPB_Scanner;
class CPB_ScannerGouraud;
class CPB_LineScanner;

// Colour (1.0 full) to a pixel value of 8, 16 (5-5-5) or 32 bits; 0 for
// other depths.
uint32_t PB_TranslateColor(int depth, CPB_Point3d const& color);

// Walks index lists, splits them into polygons, rejects back faces and hands
// each polygon to the scanner of its render mode. Copies of the context's
// state are refreshed only through Update.
class Decoder_Base {
 public:
  Decoder_Base();
  virtual ~Decoder_Base();
  virtual void SetColor(CPB_Point3d*) {}
  // 1 when drawn or handled, 0 when rejected.
  virtual int DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) = 0;
  virtual void DecodeTriangles(unsigned int const* indices, unsigned int count, CPB_Point3d* color) = 0;
  virtual void DecodeQuads(unsigned int const* indices, unsigned int count, CPB_Point3d* color) = 0;
  virtual void DecodeTriStrip(unsigned int const* indices, unsigned int count, CPB_Point3d* color) = 0;
  virtual void DecodeTriFan(unsigned int const* indices, unsigned int count, CPB_Point3d* color) = 0;
  virtual void DecodeQuadStrip(unsigned int const* indices, unsigned int count, CPB_Point3d* color) = 0;

  // Kind 0: vertex arrays; 1: back-face settings; 2: offset.
  void Update(CPB_Context3d* context, unsigned int kind);
  // Whether three projected vertices face the viewer (always with culling
  // off).
  bool FrontFacing(unsigned int i0, unsigned int i1, unsigned int i2, uint32_t direction) const;

  CPB_Point3d mOffset;
  CPB_Point3d* mVertexColors;
  CPB_Point3d* mProjected;
  CPB_Point3d* mColors;
  CPB_Point3d* mPolyNormals;
  CPB_Point3d* mTransformed;
  CPB_Point2d* mTexCoords;
  CPB_Point2d* mEnvCoords;
  CPB_Point3d* mPolyNormal;
  uint32_t mDrawBackFaces;
  uint32_t mBackFaceDirection;
  CPB_Context3d* mContext;
  uint32_t mFixedColor;
  bool mColorPerPolygon;
  bool mEnvLighting;
  float mEnvAmount;
  bool mUseFixedColor;
};

// Plain decoders: the walkers over primitive lists.
class Decoder : public Decoder_Base {
 public:
  int DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  void DecodeTriangles(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  void DecodeQuads(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  void DecodeTriStrip(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  void DecodeTriFan(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  void DecodeQuadStrip(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  // Draws one polygon that passed the back-face test.
  virtual int DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) = 0;

 protected:
  // Back-face test against `direction`, then the polygon step; a mesh that
  // reaches in front of the clip depth is cut there first (vertices made by
  // the cut take the spare slots after the vertex count).
  int Draw(unsigned int const* indices, unsigned int count, CPB_Point3d* color, uint32_t direction);

 private:
  void NextPrimitive() {
    if (mPolyNormal) ++mPolyNormal;
  }
};

// Flat colour: one pixel value per polygon.
class DecoderF : public Decoder {
 public:
  DecoderF() : mScanner(nullptr) {}
  int DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  CPB_Scanner* mScanner;
};

// Gouraud colour: per-vertex colours interpolated across the polygon. The
// colours are the bound vertex colours or the call's colour (not lit: the
// lighting procedures are not present).
class DecoderG : public Decoder {
 public:
  DecoderG() : mScanner(nullptr) {}
  int DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  CPB_ScannerGouraud* mScanner;
};

// Wireframe: the outline of every polygon as thin lines in the call's
// colour (lines carry no depth here).
class DecoderW : public Decoder {
 public:
  DecoderW() : mLineScanner(nullptr) {}
  int DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  CPB_LineScanner* mLineScanner;
};
