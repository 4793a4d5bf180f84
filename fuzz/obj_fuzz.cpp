// OBJ text, plain or gzip-compressed, read into a mesh that is then repaired
// and triangulated the way loaded meshes are; the mesh is also written out
// and read back, welded and tessellated, and the text is read once more
// through an opened file with a progress callback.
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
#include "GEOM_Weld.h"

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

int sProgressCalls = 0;

// Cancels the reading on its third call, so that both the going on and the
// giving up are taken.
int Progress(float) { return ++sProgressCalls == 3 ? 1 : 0; }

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

  if (BFile* file = BFile::OpenFile(path.c_str(), BFile::kOpenRead, true)) {
    sProgressCalls = 0;
    GEOM_Free(GEOM_ReadObjFile(file, Progress));
    delete file;
  }

  GEOM* geom = GEOM_ReadWavefront(path.c_str(), nullptr);
  if (geom == nullptr) return 0;

  // What was read is written back and read again as an exported mesh is.
  const std::string back = fuzz::ScratchFolder() + "/back.obj";
  if (GEOM_WriteWavefrontObjFile(back.c_str(), geom)) GEOM_Free(GEOM_ReadWavefront(back.c_str(), nullptr));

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

  if (GEOM* copy = GEOM_Copy(geom, GEOM_COPY_KEEP_MTLS)) {
    std::vector<long> map(static_cast<size_t>(copy->numbVerts > 0 ? copy->numbVerts : 1));
    GEOM_WeldVertex(copy, nullptr, map.data());
    GEOM_Tessellate(copy, 3, nullptr);
    GEOM_Free(copy);
  }
  GEOM_Tessellate(geom, 4, nullptr);

  GEOM_Free(geom);
  return 0;
}
