// Text meshes: glyph outlines of a font face turned into flat triangle meshes
// and laid out along a string.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <vector>

#include "BUnicodeConvert.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_Measure.h"
#include "GEOM_UniMesh.h"
#include "MEFTFace.h"
#include "MEGeom.h"
#include "MEGlyphOutline.h"

// Builds flat meshes from single characters and from UTF-8 strings. A string build converts the
// text to code points, has a temporary MEGeom build each character, takes that mesh over, shifts
// it to the pen position and merges the pieces into one mesh. Pen, kerning and advances stay in
// font units until UnitScale's factors turn them into model units. Builds share one FreeType
// library handle, created on first use and kept until TearDownFreeType.
FT_LibraryRec_* MEGeom::smFTLibrary = nullptr;

namespace {

// 72 points at 72 dots per inch: 72 pixels per em for a scalable face.
constexpr FT_F26Dot6 kCharSize = 72 * 64;
constexpr FT_UInt kDPI = 72;

void SetCharSize(FT_Face face) { FT_Set_Char_Size(face, 0, kCharSize, kDPI, kDPI); }

// Scale from font units to model units along x and y.
void UnitScale(FT_Face face, float size, double* sx, double* sy) {
  // Without a size record or ppem the scale falls back to 72, which is what SetCharSize asks for.
  // At 72 ppem, size 72 gives 72 / (72 * 64) = 0.015625 model units per font unit.
  const double xppem = face->size && face->size->metrics.x_ppem ? face->size->metrics.x_ppem : 72;
  const double yppem = face->size && face->size->metrics.y_ppem ? face->size->metrics.y_ppem : 72;
  *sx = size / (xppem * 64.0);
  *sy = size / (yppem * 64.0);
}

bool EnsureFreeType() {
  if (!MEGeom::smFTLibrary) MEGeom::SetupFreeType();
  return MEGeom::smFTLibrary != nullptr;
}

// Callers also require a non-null mesh, and free one that comes back with any other result.
bool Merged(long result) { return result == 0 || result == 1 || result == 2; }

}  // namespace

void MEGeom::SetupFreeType() {
  if (smFTLibrary) return;
  FT_Library library = nullptr;
  // On failure the handle stays null, so the next build tries again through EnsureFreeType.
  if (FT_Init_FreeType(&library) != 0) return;
  smFTLibrary = library;
  MEFTFace::SetupFaces();
}

void MEGeom::TearDownFreeType() {
  // Faces go first: FT_Done_FreeType destroys the faces still open in the library, and releasing
  // one afterwards would touch freed memory.
  MEFTFace::TearDownFaces();
  if (smFTLibrary) FT_Done_FreeType(smFTLibrary);
  smFTLibrary = nullptr;
}

// Hands the mesh, possibly null, to the caller, who must free it. mGeom is cleared before SetGeom
// runs, so SetGeom finds no old mesh to act on.
GEOM* MEGeom::StealGeom() {
  GEOM* mesh = mGeom;
  mGeom = nullptr;
  mBorrowedGeom = false;
  SetGeom(nullptr, false);
  return mesh;
}

void MEGeom::BuildCharGlyph(unsigned int charCode, MEFTFace* face, float size, FT_GlyphSlotRec_** slot,
                            const char* material) {
  // These checks come before Empty, so a missing library or face leaves the present mesh as it
  // was.
  if (!EnsureFreeType() || !face) return;
  FT_Face ft = face->GetFTFace();
  if (!ft) return;
  Empty();
  if (slot) *slot = ft->glyph;

  SetCharSize(ft);
  MEGlyphOutline outline;
  const FT_UInt index = FT_Get_Char_Index(ft, charCode);
  // FT_LOAD_NO_SCALE keeps both the outline and the slot's advance in font units, which the string
  // layout relies on.
  if (FT_Load_Glyph(ft, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) == 0 &&
      ft->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    // Curves stay within 1/400 em of the outline.
    const double em = ft->units_per_EM ? ft->units_per_EM : 1000;
    outline.Build(&ft->glyph->outline, em / 400.0);
  }

  GEOM* mesh = GEOM_Alloc();
  if (!mesh) return;
  double sx, sy;
  UnitScale(ft, size, &sx, &sy);
  mesh->numbVerts = static_cast<long>(outline.points.size());
  if (mesh->numbVerts > 0 && mesh->AllocMembers(true) == 0) {
    for (size_t i = 0; i < outline.points.size(); ++i)
      mesh->verts[i] = VERTEX{static_cast<float>(outline.points[i].x * sx),
                              static_cast<float>(outline.points[i].y * sy), 0.0f};
    for (const MEGlyphOutline::Triangle& t : outline.triangles) {
      long corners[3] = {t.v[0], t.v[1], t.v[2]};
      GEOM_AddElemAsSets(mesh, corners, 3, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
    }
  } else {
    // A glyph without points, such as a space, still yields a mesh, with zero vertices.
    mesh->numbVerts = 0;
  }
  GEOM_AddMaterialName(mesh, material ? material : "");
  GEOM_VerifyAndFix(mesh);
  SetGeom(mesh, false);
  mBorrowedGeom = false;
}

void MEGeom::BuildStrGlyphs(const char* text, MEFTFace* face, float size, const char* material,
                            bool twoSided, bool alignLeft) {
  if (!EnsureFreeType() || !face) return;
  FT_Face ft = face->GetFTFace();
  if (!ft) return;
  SetCharSize(ft);
  Empty();
  if (!mGeom) {
    // A geometry without a mesh gets an empty one, so the result is a mesh.
    SetGeom(GEOM_Alloc(), false);
    mBorrowedGeom = false;
  }
  if (!mGeom) return;

  const size_t length = text ? std::strlen(text) : 0;
  // UTF-8 never gives more code points than bytes, so length + 1 is enough, and the extra entry
  // keeps the buffer non-empty for empty text.
  std::vector<UTF32> codes(length + 1);
  const UTF8* source = reinterpret_cast<const UTF8*>(text ? text : "");
  UTF32* target = codes.data();
  if (ConvertUTF8toUTF32(&source, source + length, &target, codes.data() + codes.size(), strictConversion) !=
      conversionOK)
    return;
  const size_t count = static_cast<size_t>(target - codes.data());

  double sx, sy;
  UnitScale(ft, size, &sx, &sy);
  std::vector<GEOM*> glyphs;
  glyphs.reserve(8);
  long penX = 0, penY = 0;
  FT_UInt previous = 0;
  MEGeom builder;
  for (size_t i = 0; i < count; ++i) {
    const UTF32 c = codes[i];
    if (c == 10 || c == 13) {
      // CR LF counts as one break: "A\r\nB" lowers the pen once, not twice.
      if (c == 13 && i + 1 < count && codes[i + 1] == 10) ++i;
      penY -= ft->height;
      penX = 0;
      continue;
    }
    const FT_UInt index = FT_Get_Char_Index(ft, static_cast<FT_ULong>(c));
    if (FT_HAS_KERNING(ft) && previous != 0 && index != 0) {
      // Kerning in font units, like the pen and the advances (the default
      // mode answers in scaled pixels).
      FT_Vector kern{0, 0};
      if (FT_Get_Kerning(ft, previous, index, FT_KERNING_UNSCALED, &kern) == 0) penX += kern.x;
    }
    FT_GlyphSlot slot = nullptr;
    builder.BuildCharGlyph(static_cast<unsigned int>(c), face, size, &slot, material);
    GEOM* glyph = builder.StealGeom();
    if (glyph) {
      GEOM_Offset(glyph, static_cast<float>(penX * sx), static_cast<float>(penY * sy), 0.0f);
      glyphs.push_back(glyph);
    }
    // The slot belongs to the face and the next load overwrites it, so the advance is read in the
    // same pass.
    if (slot) penX += slot->advance.x;
    previous = index;
  }

  if (!glyphs.empty()) {
    GEOM* merged = nullptr;
    const long result = GEOM_CreateUniMesh(static_cast<long>(glyphs.size()), glyphs.data(), &merged, nullptr,
                                           nullptr, nullptr, nullptr, 1, 1);
    if (Merged(result) && merged) {
      SetGeom(merged, false);
      mBorrowedGeom = false;
    } else if (merged) {
      GEOM_Free(merged);
    }
    // The glyph meshes are still owned here and are freed whether or not the merge worked; if it
    // failed, mGeom remains the emptied mesh.
    for (GEOM* g : glyphs) GEOM_Free(g);
  }
  GEOM_AddMaterialName(mGeom, material ? material : "");
  GEOM_VerifyAndFix(mGeom);

  if (!twoSided && !alignLeft) return;
  float minX, minY, minZ, maxX, maxY, maxZ, cX, cY, cZ;
  GEOM_Stats(mGeom, &minX, &minY, &minZ, &maxX, &maxY, &maxZ, &cX, &cY, &cZ);
  if (alignLeft) GEOM_Offset(mGeom, -minX, 0.0f, 0.0f);
  if (!twoSided) return;
  // The centre was measured before this shift, so the front at z = 0.0001 turns to -0.0001 at the
  // back. Measured afterwards, both sides would lie in one plane.
  GEOM_Offset(mGeom, 0.0f, 0.0f, 0.0001f);
  GEOM* back = GEOM_Clone(mGeom);
  if (!back) return;
  // Half a turn about the y axis through the centre measured above: the back
  // copy faces -z and reads correctly from behind.
  for (long v = 0; v < back->numbVerts; ++v) {
    back->verts[v].x = 2.0f * cX - back->verts[v].x;
    // Reversing x and z together is a rotation, not a mirror image, so the corner order of the
    // faces can stay.
    back->verts[v].z = 2.0f * cZ - back->verts[v].z;
  }
  GEOM* both[2] = {mGeom, back};
  GEOM* merged = nullptr;
  const long result = GEOM_CreateUniMesh(2, both, &merged, nullptr, nullptr, nullptr, nullptr, 1, 1);
  // mGeom is replaced only after a successful merge; otherwise the front side alone remains.
  GEOM_Free(back);
  if (Merged(result) && merged) {
    SetGeom(merged, false);
    mBorrowedGeom = false;
  } else if (merged) {
    GEOM_Free(merged);
  }
}
