#pragma once

#include <cstdint>

#include "CPB_Array.h"
#include "CPB_PixelBucket.h"
#include "CPB_Point3d.h"

// The per-vertex work arrays of a 3D context (view-space and projected
// vertices, lit colours, texture and environment coordinates, light-cache
// keys) with a snapshot of the bindings that produced them. A caller may take
// the arrays of a mesh already transformed and lit into a buffer of its own
// and hand them back later: CopyCache shares the arrays, and exactly one of
// the two buffers must then give them up with Release.
class CPB_CacheBuffer {
 public:
  // Empty: counts, bindings and arrays zero.
  CPB_CacheBuffer();
  // Frees whatever arrays the buffer still owns.
  virtual ~CPB_CacheBuffer();

  // Creates missing arrays (zero-fill, doubling) and sizes them: vertices
  // for the view-space and projected arrays, max(vertices, normals) for the
  // lit colours, environment coordinates and light cache, textures for the
  // texture coordinates. New elements are zero. False at the first refusal.
  virtual unsigned char Alloc(unsigned int vertices, unsigned int normals, unsigned int textures);
  // Trims every array's storage to its count; false when an array is
  // missing, external or cannot be reallocated.
  virtual unsigned char Compress();
  // Destroys the owned arrays, then forgets everything (Release).
  virtual void Free();
  // Forgets the counts, the bindings and the arrays without freeing them.
  virtual void Release();
  // A new empty buffer; null when memory is short.
  virtual CPB_CacheBuffer* NewCache();
  // Copies every field of `src`; the arrays are then shared.
  virtual void CopyCache(CPB_CacheBuffer* src);

  uint32_t vertexCount, normalCount, colorCount, textureCount;
  const void* vertices;
  const void* normals;
  const void* colors;
  const void* textureCoords;
  CPB_PixelBucket bucket;
  CPB_Point3d viewDirection;
  CPB_Point3d decoderOffset;
  uint8_t zClipped;
  uint8_t renderMode;
  uint32_t vertexStride, normalStride, colorStride, textureStride;
  float textureScale[2];
  float textureTranslate[2];
  CPB_Array<CPB_Point3d>* transformed;
  CPB_Array<CPB_Point3d>* projected;
  CPB_Array<CPB_Point3d>* litColors;
  CPB_Array<float>* spareArray;  // never allocated here; freed when set
  CPB_Array<CPB_Point2d>* textureUV;
  CPB_Array<CPB_Point2d>* envUV;
  CPB_Array<float>* lightCache;

 private:
  CPB_CacheBuffer(const CPB_CacheBuffer&) = delete;
  CPB_CacheBuffer& operator=(const CPB_CacheBuffer&) = delete;
};
