// The material state of the preview drawing and the small drawing utilities
// around the software 3D context.
#include "DEContextMaterial.h"

#include <algorithm>

#include "BPixMap.h"
#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"
#include "DEActor3D.h"
#include "DELight.h"
#include "DEMapInfo.h"
#include "DETextureHandler.h"
#include "DETrackingCD.h"
#include "GEOM.h"
#include "MAT.h"
#include "MEMaterial.h"

int gSketchStyle = 1;
bool gMapMode = false;

namespace {

const CPB_Point3d kBlack = {0.0f, 0.0f, 0.0f};
const CPB_Point3d kMarkedRed = {1.0f, 0.1f, 0.1f};
const CPB_Point3d kUnmarkedGrey = {0.2f, 0.2f, 0.2f};

// Multiplies each channel by the colour's own alpha, so {1, 0.5, 0, 0.5} gives (0.5, 0.25, 0). The
// context receives three components, and alpha has no other effect on the colour it gets.
CPB_Point3d Scaled(const MEMaterialColor4& c) { return CPB_Point3d{c.r * c.a, c.g * c.a, c.b * c.a}; }

// Maps 16-bit channels to the range from 0 to just below 1: 32768 becomes 0.5 and 65535 becomes
// about 0.99998.
CPB_Point3d FromRGB(const RGBColor& c) {
  const float k = 1.0f / 65536.0f;
  return CPB_Point3d{c.red * k, c.green * k, c.blue * k};
}

// Lets SetContextMaterial be called with a null diffuseOut; every write to that pointer goes
// through here.
void Put(CPB_Point3d* out, const CPB_Point3d& c) {
  if (out) *out = c;
}

// Element records are ElemRecordSize() bytes long, which need not be sizeof(ELEMENT), so the
// array's extent is worked out in bytes. The range is half open: an address just past the last
// record is not inside.
bool InElements(const GEOM* geom, const ELEMENT* element) {
  if (!geom || !geom->elems || geom->numbElems <= 0) return false;
  const char* first = reinterpret_cast<const char*>(geom->elems);
  const char* p = reinterpret_cast<const char*>(element);
  return p >= first && p < first + geom->numbElems * geom->ElemRecordSize();
}

// The context's opacity from the material's largest transparency; never
// fully transparent.
void OpacityFromTMax(CPB_Context3d* c, const MEMaterial* m) { c->SetOpacity(1.0f - std::min(0.9f, m->fTMax)); }

}  // namespace

// A negative index is turned away before the cast, which would otherwise make it a huge unsigned
// value. A map whose bucket has no first row counts as having no pixels. The result points into
// the map's own offscreen, so the caller must not free it.
CPB_PixelBucket* DETextureBucket(long index) {
  if (!gTextureHandler || index < 0) return nullptr;
  DEMapInfo* info = gTextureHandler->GetTextureByIndex(static_cast<unsigned long>(index));
  BPixMap* map = info ? info->PixMap() : nullptr;
  if (!map || !map->mOffscreen || !map->mOffscreen->mBucket.mRow0) return nullptr;
  return &map->mOffscreen->mBucket;
}

// Decides by address alone, in the order own, tracking, origin geometry; InElements passes over
// the ones that are null or empty. Callers need the owner because it tells how many group words
// the element's record holds.
GEOM* DEElementOwner(DEActor3D* actor, const ELEMENT* element) {
  if (!actor || !element) return nullptr;
  for (GEOM* g : {actor->Geom(), actor->TrackingGeom(), actor->OriginGeom()})
    if (InElements(g, element)) return g;
  return nullptr;
}

// Tries the element-flag displays first and the group mask second. With a flag display the element
// counts as selected even when it is unmarked; with the mask, selected simply follows marked. From
// the moment applies is set, each return still reports the actor as the group actor.
DEGroupMark DEGroupDisplayMark(DEScene* scene, DEActor3D* actor, ELEMENT* element) {
  DEGroupMark mark;
  if (!scene || !actor || !element || !scene->fDrawState.groupDisplay) return mark;
  const DESceneDrawState& d = scene->fDrawState;
  if (actor != d.groupActor) return mark;
  mark.applies = true;
  if (d.showFlag10 || d.showFlag8) {
    mark.byFlags = true;
    mark.selected = true;
    // With both switches on, only bit 0x10 is tested: an element whose flags are 0x8 is then
    // unmarked, though showFlag8 alone would mark it.
    mark.marked = (element->flags & (d.showFlag10 ? 0x10u : 0x8u)) != 0;
    return mark;
  }
  if (d.groupMaskOff) return mark;
  // The group word is read only where the element's record has one.
  GEOM* owner = DEElementOwner(actor, element);
  // The word index comes from the scene and may not fit this geometry. With two group words,
  // indices 0 and 1 are read; for -1, 2 or an element without an owner the mark stays false, and
  // no memory past the record is touched.
  if (owner && d.groupWordIndex >= 0 && d.groupWordIndex < owner->GroupWords())
    mark.marked = (element->groups[d.groupWordIndex] & d.groupMask) != 0;
  mark.selected = mark.marked;
  return mark;
}

// Works in three stages: early returns for displays that ignore the style, then the choice of an
// override colour from group or collision display, then the style switch. A style gets an unlit
// colour by putting it in emissive and passing black as diffuse; lit styles pass the colour as
// diffuse.
void SetContextMaterial(MEMaterial* material, RGBColor colour, CPB_Point3d* diffuseOut,
                        DEScene::DE_DISPLAY_STYLE style, DEScene* scene, ELEMENT* element, DEActor3D* actor,
                        long elementIndex) {
  CPB_Context3d* c = gSreeDContext;
  if (!c) return;
  c->SetLightCache(0);
  if (!material) return;
  bool override = false, selected = false;
  CPB_Point3d o = kMarkedRed;
  CPB_Point3d background = kBlack;
  if (scene) {
    RGBColor bg = {0, 0, 0};
    DE_GetBackgroundColor(scene, &bg);
    background = FromRGB(bg);
    // Leaves before the opacity and line alpha are set, so both keep what an earlier call gave
    // them. The white emissive and light cache 2 are the same for every material.
    if (scene->ChangeFlags() & DEScene::kScreenSpaceDisplay) {
      c->SetSpecularParams(material->fNsExponent * 10.0f, 2.0f);
      c->SetSpecularColor(kBlack);
      c->SetAmbientColor(kBlack);
      c->SetEmissiveColor(CPB_Point3d{1.0f, 1.0f, 1.0f});
      Put(diffuseOut, kBlack);
      c->SetRenderMode(0);
      c->SetLightCache(2);
      return;
    }
    // Only the render mode changes here: diffuseOut is not written and the colours stay as they
    // were, so the caller needs a usable diffuse value beforehand.
    if (scene->fDrawState.modeValue != 1) {
      c->SetRenderMode(9);
      return;
    }
    // Group display wins over collision display. It overrides the colour for each actor drawn, not
    // just the group actor: for the others applies is false, and they come out grey.
    if (actor && element && scene->fDrawState.groupDisplay) {
      override = true;
      const DEGroupMark mark = DEGroupDisplayMark(scene, actor, element);
      o = mark.applies && mark.marked ? kMarkedRed : kUnmarkedGrey;
      selected = mark.applies && mark.selected;
    } else if (actor && element && actor->fCollisionDetection && scene->fDrawState.collisionDisplay &&
               scene->fTrackingCD) {
      override = true;
      o = IsElemCollide(actor, elementIndex) ? kMarkedRed : kUnmarkedGrey;
    }
  }
  // Full opacity is the starting point. Styles that go on to call OpacityFromTMax lower it: fTMax
  // 0.25 gives 0.75, and fTMax 1 is capped at 0.9 and gives 0.1. The normal and texture coordinate
  // colour styles skip that call and stay opaque.
  c->SetOpacity(1.0f);
  CPB_LineScanner* lines = c->GetScannerLines();
  lines->SetAlpha(128);
  const CPB_Point3d own = FromRGB(colour);
  c->SetSpecularParams(material->fNsExponent * 10.0f, 2.0f);
  switch (style) {
    case DEScene::kStyleSilhouette:
      c->SetSpecularColor(kBlack);
      c->SetAmbientColor(kBlack);
      c->SetEmissiveColor(override ? o : own);
      Put(diffuseOut, kBlack);
      c->SetRenderMode(gDepthCue ? 0 : 3);
      OpacityFromTMax(c, material);
      break;
    case DEScene::kStyleHiddenLine:
      c->SetSpecularColor(kBlack);
      c->SetAmbientColor(kBlack);
      // Polygons take the background colour unless group display selects the element. Collision
      // display never sets selected, so its colours do not show in this style. On the background
      // path diffuseOut keeps the caller's value.
      if (override && selected) {
        c->SetEmissiveColor(o);
        Put(diffuseOut, kBlack);
      } else {
        c->SetEmissiveColor(background);
      }
      c->SetRenderMode(3);
      OpacityFromTMax(c, material);
      lines->SetAlpha(128);
      break;
    case DEScene::kStyleShaded:
    case DEScene::kStyleSmoothLined:
    case DEScene::kStyleFlatShaded:
    case DEScene::kStyleFlatLined:
      c->SetSpecularColor(Scaled(material->fKsColor));
      if (override) {
        c->SetEmissiveColor(kBlack);
        Put(diffuseOut, o);
      } else {
        // The material's ambient colour goes in as emissive in these styles, whereas the outline,
        // sketch and cartoon styles below pass it as ambient and keep emissive black.
        c->SetEmissiveColor(Scaled(material->fKaColor));
        Put(diffuseOut, Scaled(material->fKdColor));
      }
      c->SetRenderMode(style == DEScene::kStyleShaded || style == DEScene::kStyleSmoothLined ? 0 : 3);
      OpacityFromTMax(c, material);
      lines->SetAlpha(128);
      break;
    case DEScene::kStyleShadedOutline:
    case DEScene::kStyleSketchShaded:
    case DEScene::kStyleCartoonNoLine:
      c->SetSpecularColor(Scaled(material->fKsColor));
      c->SetAmbientColor(override ? kBlack : Scaled(material->fKaColor));
      c->SetEmissiveColor(kBlack);
      Put(diffuseOut, override ? o : Scaled(material->fKdColor));
      c->SetRenderMode(style == DEScene::kStyleShadedOutline ? 7 : 2);
      OpacityFromTMax(c, material);
      if (style == DEScene::kStyleShadedOutline) lines->SetAlpha(128);
      break;
    case DEScene::kStyleTextureShaded:
    case DEScene::kStyleTextureLined:
      c->SetSpecularColor(Scaled(material->fKsColor));
      if (override) {
        c->SetEmissiveColor(kBlack);
        Put(diffuseOut, o);
        c->SetRenderMode(0);
      } else {
        CPB_PixelBucket* bucket;
        // One map is used per polygon. From index 2 up the reflection map takes the place of the
        // texture map and brings the reflection colour as diffuse; with 0, 1 or a negative index
        // the texture map and the Kd colour are used.
        if (material->fReflectionMapIndex < 2) {
          bucket = DETextureBucket(material->fTextureMapIndex);
          Put(diffuseOut, Scaled(material->fKdColor));
        } else {
          bucket = DETextureBucket(material->fReflectionMapIndex);
          Put(diffuseOut, Scaled(material->fReflectionColor));
        }
        // Render mode 6 is chosen only once a texture has been set. Without pixels the polygon
        // falls back to mode 0, so a texture left from an earlier polygon is not drawn on this
        // one.
        if (bucket) {
          c->SetTexture(bucket, 0, static_cast<IPB_Context3d::ETextureFlag>(0), IPB_Context3d::eChannelColor);
          c->SetRenderMode(6);
        } else {
          c->SetRenderMode(0);
        }
        c->SetEmissiveColor(Scaled(material->fKaColor));
      }
      OpacityFromTMax(c, material);
      break;
    case DEScene::kStyleNormalColors:
    case DEScene::kStyleScene12:
    case DEScene::kStyleTextureCoordColors:
      c->SetSpecularColor(kBlack);
      c->SetAmbientColor(kBlack);
      c->SetEmissiveColor(own);
      Put(diffuseOut, kBlack);
      c->SetRenderMode(0);
      // Replaces the 0 set at the top of the function. The colour is the one passed by the caller,
      // and group or collision overrides are ignored.
      c->SetLightCache(2);
      break;
    default:
      c->SetSpecularColor(kBlack);
      c->SetAmbientColor(kBlack);
      if (override) {
        c->SetEmissiveColor(kBlack);
        Put(diffuseOut, o);
      } else {
        c->SetEmissiveColor(own);
        Put(diffuseOut, kBlack);
      }
      c->SetRenderMode(3);
      OpacityFromTMax(c, material);
      lines->SetAlpha(128);
      break;
  }
}

void DisableLights() {
  if (!gSreeDContext) return;
  CPB_Array<CPB_Light3d>& lights = gSreeDContext->mLights;
  for (int i = 0; i < lights.mCount; ++i) lights.mData[i].mOff = 1;
}

// Writes every light without regard to its earlier state. DisableLights keeps no record, so
// calling the two in turn also switches on lights that were off before.
void EnableLights() {
  if (!gSreeDContext) return;
  CPB_Array<CPB_Light3d>& lights = gSreeDContext->mLights;
  for (int i = 0; i < lights.mCount; ++i) lights.mData[i].mOff = 0;
}

CPB_Point3d GetShadowColor(unsigned char) {
  const float k = 1.0f / 256.0f;
  return CPB_Point3d{k, k, k};
}

// Row vectors: the translation sits in row 3, and the fourth column is not read. Each vertex is
// copied before it is written, so in and out may be the same array.
void TransformVertex(VERTEX* in, VERTEX* out, long count, float m[4][4]) {
  for (long i = 0; i < count; ++i) {
    const VERTEX p = in[i];
    out[i].x = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
    out[i].y = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
    out[i].z = p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2];
  }
}

// a is applied before b. Since h is -1/w, -x * h equals x/w: x = 4 and w = 2 give h = -0.5 and a
// screen x of 2. The test on w avoids a division by zero. As above, in and out may be the same
// array.
void TransformVertexToScreen(VERTEX* in, VERTEX* out, long count, float a[4][4], float b[4][4]) {
  float m[4][4];
  MAT_Concat4x4(a, b, m);
  for (long i = 0; i < count; ++i) {
    const VERTEX p = in[i];
    const float w = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
    const float h = w != 0.0f ? -1.0f / w : 0.0f;
    const float x = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
    const float y = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
    out[i] = VERTEX{-x * h, -y * h, h};
  }
}

void peRealLineTo(float x0, float y0, float z0, float x1, float y1, float z1) {
  if (!gSreeDContext) return;
  CPB_Point3d ends[2] = {{x0, y0, z0}, {x1, y1, z1}};
  gSreeDContext->GetScannerLines()->RealLineTo(ends, 0, 1);
}

void DrawCircle(VERTEX*, float, CPB_Point3d) {}
void DrawChiclets(VERTEX*, float) {}
void DrawSelectLine(VERTEX*) {}
