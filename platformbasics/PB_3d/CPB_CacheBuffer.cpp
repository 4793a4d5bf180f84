/*
 * Owns seven heap arrays of per-vertex work data next to plain fields that describe their source.
 * Alloc creates and sizes the arrays, Free destroys them, and Release only forgets them. After
 * CopyCache two buffers point at the same arrays, so one must call Release before either is freed.
 */
#include "CPB_CacheBuffer.h"

#include <cstring>
#include <new>

namespace {

template <class T>
bool Create(CPB_Array<T>*& a) {
  // An existing array is kept, so a second Alloc only resizes it.
  if (a) return true;
  a = new (std::nothrow) CPB_Array<T>;  // zero-fill, doubling
  return a != nullptr;
}

template <class T>
void Destroy(CPB_Array<T>*& a) {
  delete a;  // releases owned storage, never external storage
  a = nullptr;
}

// Storage of exactly `count` elements.
template <class T>
bool Trim(CPB_Array<T>* a) {
  if (!a || a->mCount < 0 || (a->mFlags & CPB_Array<T>::kFixed)) return false;
  return a->mCount == a->mCapacity || a->SetSpace(a->mCount, 0);
}

// Sizes for the arrays are signed counts.
bool Fits(unsigned int n) { return n <= 0x7fffffffu; }

}  // namespace

CPB_CacheBuffer::CPB_CacheBuffer() {
  // Every field is a plain value; the empty buffer is all zero.
  std::memset(static_cast<void*>(&vertexCount), 0,
              reinterpret_cast<const char*>(&lightCache + 1) - reinterpret_cast<const char*>(&vertexCount));
}

CPB_CacheBuffer::~CPB_CacheBuffer() { Free(); }

unsigned char CPB_CacheBuffer::Alloc(unsigned int a, unsigned int b, unsigned int c) {
  if (!Create(transformed) || !Create(projected) || !Create(litColors) || !Create(textureUV) || !Create(envUV) ||
      !Create(lightCache))
    return 0;
  if (!Fits(a)) return 0;
  if (!transformed->SetCount(static_cast<int>(a)) || !projected->SetCount(static_cast<int>(a))) return 0;
  // These arrays serve vertex and normal indices alike: 8 vertices and 24 normals size them to 24.
  const unsigned int m = a > b ? a : b;
  if (!Fits(m)) return 0;
  if (!envUV->SetCount(static_cast<int>(m)) || !litColors->SetCount(static_cast<int>(m))) return 0;
  if (!Fits(c) || !textureUV->SetCount(static_cast<int>(c))) return 0;
  return lightCache->SetCount(static_cast<int>(m)) ? 1 : 0;
}

unsigned char CPB_CacheBuffer::Compress() {
  return Trim(transformed) && Trim(projected) && Trim(litColors) && Trim(textureUV) && Trim(lightCache) &&
                 Trim(envUV)
             ? 1
             : 0;
}

void CPB_CacheBuffer::Free() {
  Destroy(transformed);
  Destroy(projected);
  Destroy(litColors);
  Destroy(spareArray);
  Destroy(textureUV);
  Destroy(lightCache);
  Destroy(envUV);
  // Destroy has already nulled the arrays; this clears the counts and bindings as well.
  Release();
}

void CPB_CacheBuffer::Release() {
  vertexCount = normalCount = colorCount = textureCount = 0;
  vertices = normals = colors = textureCoords = nullptr;
  transformed = projected = litColors = nullptr;
  spareArray = nullptr;
  textureUV = envUV = nullptr;
  lightCache = nullptr;
}

CPB_CacheBuffer* CPB_CacheBuffer::NewCache() { return new (std::nothrow) CPB_CacheBuffer; }

void CPB_CacheBuffer::CopyCache(CPB_CacheBuffer* src) {
  if (!src || src == this) return;
  // Copies the span from vertexCount through lightCache, leaving the virtual table pointer alone.
  // A field declared after lightCache would be missed here and in the constructor.
  std::memcpy(static_cast<void*>(&vertexCount), &src->vertexCount,
              reinterpret_cast<const char*>(&lightCache + 1) - reinterpret_cast<const char*>(&vertexCount));
}
