// OBJ text, plain or gzip-compressed, read into a mesh that is then repaired
// and triangulated the way loaded meshes are.
//
// The first byte chooses the form: even writes the rest as it is (a seed that
// is itself a gzip file reaches the compressed path with damaged streams),
// odd gzip-compresses the rest first so that mutations of the text reach the
// OBJ reader through the decompressor.

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "BTriangulate.h"
#include "FuzzSupport.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"
#include "GEOM_Repair.h"

namespace {

std::vector<unsigned char> Gzip(const uint8_t* data, size_t size) {
  z_stream z{};
  std::vector<unsigned char> out;
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return out;
  out.resize(deflateBound(&z, size) + 32);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(result == Z_STREAM_END ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool compress = data[0] & 1;
  ++data;
  --size;

  std::string path;
  if (compress) {
    const std::vector<unsigned char> packed = Gzip(data, size);
    path = fuzz::WriteScratchFile("mesh.obz", packed.data(), packed.size());
  } else {
    path = fuzz::WriteScratchFile("mesh.obj", data, size);
  }

  GEOM* geom = GEOM_ReadWavefront(path.c_str(), nullptr);
  if (geom == nullptr) return 0;

  GEOM_VerifyAndFix(geom);
  Geom_RemoveDegeneratedData(geom);
  GEOM_CleanupGeometry(geom);
  GEOM_CheckElemGroups(geom);
  long maxCorners = 0;
  GEOM_ComputeMaxNumEdges(geom, &maxCorners);

  BTri* tris = nullptr;
  long count = 0;
  BTriangulate(geom).Triangulate(&tris, &count);
  delete[] tris;

  GEOM_Free(geom);
  return 0;
}
