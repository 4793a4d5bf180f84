// Font files come from the font folders a host adds (and a scene names the
// face its text props use): any file FreeType takes as a face must give text
// meshes or nothing, in bounded time. The glyphs' outlines, advances, line
// height and kerning are the file's own here, unlike mesh_glyph's outlines.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "GEOM.h"
#include "MEFTFace.h"
#include "MEGeom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool twoSided = data[0] & 1;
  const bool alignLeft = data[0] & 2;
  const std::string path = fuzz::WriteScratchFile("face.ttf", data + 1, size - 1);
  MEGeom::SetupFreeType();
  if (!MEGeom::smFTLibrary) std::abort();
  std::unique_ptr<MEFTFace> face(new MEFTFace(BPath(path.c_str(), BPath::kPosixPath)));
  {
    // Two lines with pairs a kerning table may name, a glyph the face may
    // lack and a character past the basic plane.
    MEGeom text;
    text.BuildStrGlyphs("AgVA\r\ngA\xC3\xA9 \xF0\x9F\x98\x80", face.get(), 0.5f, "Text", twoSided, alignLeft);
    if (text.mGeom) GEOM_VerifyAndFix(text.mGeom);
  }
  {
    MEGeom glyph;
    glyph.BuildCharGlyph('g', face.get(), 2.0f, nullptr, "Glyph");
  }
  return 0;
}
