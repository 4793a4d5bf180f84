#pragma once

#include <cstdint>

#include "CPB_Point3d.h"

class CPB_Context3d;
class CPB_Scanner;
class CPB_ScannerGouraud;
class CPB_LineScanner;
class CPB_ScannerIntensity;
class CPB_ScannerSketch;
class CPB_ScannerTexture;
class CPB_ScannerTextureRGB;
class CPB_ScannerEnv;

// Colour (1.0 full) to a pixel value of 8, 16 (5-5-5) or 32 bits; 0 for
// other depths.
uint32_t PB_TranslateColor(int depth, CPB_Point3d const& color);
// The sketch tones of a colour at a destination depth: half brightness, a
// middle tone (at most 192, or 24 in 5-5-5) and the middle tone lifted
// halfway to white.
void SelectSketchColors(CPB_Point3d* color, unsigned int& dark, unsigned int& middle, unsigned int& light,
                        unsigned int depth);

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
  // Plots vertices (null indices: 0 .. count-1).
  virtual void DecodePointCloud(unsigned int const* indices, unsigned int count, CPB_Point3d* color) = 0;
  // strip 1: a polyline through all indices; 0: segments (0,1), (2,3), ...
  virtual void DecodeLineStrip(unsigned int const* indices, unsigned int count, CPB_Point3d* color,
                               unsigned char strip) = 0;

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
  CPB_LineScanner* mLineScanner;  // wireframes, points and lines

 protected:
  // Walks the context's normal and texture index lists along a primitive
  // list (they hold one entry per corner of each primitive) and puts them
  // back when the walk ends.
  class IndexCursor {
   public:
    explicit IndexCursor(CPB_Context3d* c);
    ~IndexCursor();
    void Advance(int entries);

   private:
    CPB_Context3d* mContext;
    const uint32_t* mNormals;
    const uint32_t* mTextures;
  };
  // Lights the listed vertices (null: 0 .. count-1) into the lit-colour
  // array by vertex index; false when one lies outside the arrays.
  bool LightVertices(unsigned int const* indices, unsigned int count, CPB_Point3d const& color);
  unsigned int Vertex(unsigned int const* indices, unsigned int i) const { return indices ? indices[i] : i; }
  // The context's lighting procedure over the polygon's corners (into the
  // lit colours by normal index); false when a corner's entry lies outside
  // the arrays.
  bool LightByProc(unsigned int const* indices, unsigned int count, CPB_Point3d* color);
  // Marks triangle t of the current list as drawn in the back-face bits.
  void ClearFaceBit(unsigned int t);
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
  void DecodePointCloud(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  void DecodeLineStrip(unsigned int const* indices, unsigned int count, CPB_Point3d* color,
                       unsigned char strip) override;
  // Draws one polygon that passed the back-face test.
  virtual int DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) = 0;

 protected:
  // Back-face test against `direction`, then the polygon step.
  int Draw(unsigned int const* indices, unsigned int count, CPB_Point3d* color, uint32_t direction);

 private:
  void NextPrimitive(IndexCursor& cursor, unsigned step) {
    if (mPolyNormal) ++mPolyNormal;
    cursor.Advance(static_cast<int>(step));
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
// colours are the bound vertex colours or the call's colour, lit at each
// corner when normals are bound.
class DecoderG : public Decoder {
 public:
  DecoderG() : mScanner(nullptr) {}
  int DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  CPB_ScannerGouraud* mScanner;
};

// Intensity through the colour ramp of the call's colour: one light value
// per normal interpolated across the polygon.
class DecoderI : public Decoder {
 public:
  DecoderI() : mScanner(nullptr) {}
  int DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  CPB_ScannerIntensity* mScanner;
};

// Sketch: the intensity in three tones of the call's colour.
class DecoderS : public Decoder {
 public:
  DecoderS() : mScanner(nullptr) {}
  int DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  CPB_ScannerSketch* mScanner;
};

// Texture: texture coordinates alone, or in render mode 6 with the lit
// colours through the RGB-texture scanner.
class DecoderT : public Decoder {
 public:
  DecoderT() : mScanner(nullptr), mScannerRGB(nullptr) {}
  int DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  CPB_ScannerTexture* mScanner;
  CPB_ScannerTextureRGB* mScannerRGB;
};

// Environment map: the colour goes to the environment scanner (once per
// triangle list, per polygon otherwise).
class DecoderE : public Decoder {
 public:
  DecoderE() : mScanner(nullptr) {}
  void SetColor(CPB_Point3d* color) override;
  int DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  CPB_ScannerEnv* mScanner;
};

// Environment map over a texture.
class DecoderET : public DecoderE {
 public:
  int DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
};

// Wireframe: the outline of every polygon as thin lines in the call's
// colour (lines carry no depth here).
class DecoderW : public Decoder {
 public:
  int DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
};

// Points: every corner plotted in its lit colour.
class DecoderP : public Decoder {
 public:
  int DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
};

// Decoders of meshes that reach in front of the clip depth: every polygon
// is cut against the plane z = clip depth of view space first. Vertices
// made by the cut go into the slots just past the caller's data and live
// until the next clipped polygon reuses them.
class DecoderClipped : public Decoder_Base {
 public:
  enum : unsigned { kClipMax = 512, kMaxCorners = 256 };
  // Attributes carried by the cut.
  enum : unsigned { kClipPosition = 1, kClipColor = 2, kClipEnv = 4, kClipTexture = 8 };

  DecoderClipped();
  void DecodeTriangles(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  void DecodeQuads(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  void DecodeTriStrip(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  void DecodeTriFan(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  void DecodeQuadStrip(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  void DecodePointCloud(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  // Segments crossing the clip depth are cut there (two scratch slots past
  // the vertices); segments wholly behind it are not drawn.
  void DecodeLineStrip(unsigned int const* indices, unsigned int count, CPB_Point3d* color,
                       unsigned char strip) override;

  // Cuts one convex polygon, keeping the side z >= clip depth, into the
  // three output lists. Result: the vertex count (3 or more), -1 when fewer
  // than 3 are left (or the created vertices would not fit the context's
  // arrays), -2 for a back face.
  int ClipPolygon(unsigned int const* indices, unsigned int count, unsigned int flags);

  unsigned int mClipVertices[kClipMax];
  unsigned int mClipTexIndices[kClipMax];
  unsigned int mClipNormalIndices[kClipMax];

 protected:
  // How many of the first `count` vertices lie behind the clip depth.
  unsigned CountBehind(unsigned int const* indices, unsigned int count) const;
  // Indices usable and count within the cut's limits.
  bool Acceptable(unsigned int const* indices, unsigned int count) const;
  enum Route { kReject, kHidden, kPlain, kCut };
  // Closed outline with colours interpolated along every edge.
  void ShadedOutline(CPB_LineScanner* ls, unsigned int const* vertices, unsigned int const* normals, unsigned int m);
  Route Classify(unsigned int const* indices, unsigned int count) const;
  // Intensity corners lit, cut when needed and scanned (intensity and
  // sketch decoders).
  int DrawIntensity(CPB_ScannerIntensity* scanner, unsigned int const* indices, unsigned int count);

 private:
  void NextPrimitive(IndexCursor& cursor, unsigned step) {
    if (mPolyNormal) ++mPolyNormal;
    cursor.Advance(static_cast<int>(step));
  }
};

class DecoderFC : public DecoderClipped {
 public:
  DecoderFC() : mScanner(nullptr) {}
  int DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  CPB_Scanner* mScanner;
};

class DecoderGC : public DecoderClipped {
 public:
  DecoderGC() : mScanner(nullptr) {}
  int DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  CPB_ScannerGouraud* mScanner;
};

class DecoderIC : public DecoderClipped {
 public:
  DecoderIC() : mScanner(nullptr) {}
  int DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  CPB_ScannerIntensity* mScanner;
};

class DecoderSC : public DecoderClipped {
 public:
  DecoderSC() : mScanner(nullptr) {}
  int DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  CPB_ScannerSketch* mScanner;
};

class DecoderTC : public DecoderClipped {
 public:
  DecoderTC() : mScanner(nullptr), mScannerRGB(nullptr) {}
  int DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  CPB_ScannerTexture* mScanner;
  CPB_ScannerTextureRGB* mScannerRGB;
};

class DecoderEC : public DecoderClipped {
 public:
  DecoderEC() : mScanner(nullptr) {}
  void SetColor(CPB_Point3d* color) override;
  int DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
  CPB_ScannerEnv* mScanner;
};

class DecoderETC : public DecoderEC {
 public:
  int DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
};

// Wireframe, clipped: the colours are interpolated along every edge.
class DecoderWC : public DecoderClipped {
 public:
  int DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
};

// Points, clipped: no cut, only the corners at or beyond the clip depth.
class DecoderPC : public DecoderClipped {
 public:
  int DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) override;
};
