// The context pass of an actor's display-list drawing: the software 3D
// context is set up for the actor and the view, the ground shadow drawn,
// the polygons submitted with the material state of the display style, and
// the edges and outlines drawn over them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "BPixMap.h"
#include "CPB_Context3d.h"
#include "CPB_EdgeList.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEContextMaterial.h"
#include "DEDisplayGlobals.h"
#include "DELight.h"
#include "DEScene.h"
#include "DESceneBackground.h"
#include "DETrackingCD.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "MAT.h"
#include "MEMaterial.h"
#include "PB_Assert.h"
#include "PB_Window.h"

namespace {

const char* const kSource = "DEngine/DEActor3DContextPass";
// 255/256, the ceiling that Capped puts on each channel of an edge colour.
constexpr float kCap = 0.99609375f;
const CPB_Point3d kBlack = {0.0f, 0.0f, 0.0f};
const CPB_Point3d kMarkedRed = {1.0f, 0.1f, 0.1f};
const CPB_Point3d kEdgeRed = {kCap, 0.1f, 0.1f};
const CPB_Point3d kGrey = {0.2f, 0.2f, 0.2f};

// Tells which styles fill their polygons and split them into triangles. Styles 4 and 6 are filled
// too but are not listed, so outside screen-space display their material pass submits whole
// polygons. The shadow uses the same answer to choose between polygons and edges.
bool FillStyle(int s) {
  switch (s) {
    case 3: case 5: case 7: case 8: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17:
      return true;
    default:
      return false;
  }
}

// Alpha works as a strength here: the channels are multiplied by it and it is then dropped, so a
// colour with a = 0 becomes black.
CPB_Point3d Scaled(const MEMaterialColor4& c) { return CPB_Point3d{c.r * c.a, c.g * c.a, c.b * c.a}; }
// Dividing by 65536 rather than 65535 keeps the result below one: 0x8000 gives 0.5 and 0xFFFF
// gives about 0.99998.
CPB_Point3d From16(const uint16_t c[3]) {
  const float k = 1.0f / 65536.0f;
  return CPB_Point3d{c[0] * k, c[1] * k, c[2] * k};
}
CPB_Point3d Capped(CPB_Point3d c) {
  return CPB_Point3d{std::min(c.x, kCap), std::min(c.y, kCap), std::min(c.z, kCap)};
}
void Spec(CPB_Context3d* c, const MEMaterial* m) { c->SetSpecularParams(m->fNsExponent * 10.0f, 2.0f); }

// The corner vertex indices of an element, as the context takes them.
const unsigned int* Corners(GEOM* geom, const ELEMENT* e, std::vector<unsigned int>& buffer) {
  // The caller's buffer is reused for each element, so the returned pointer holds only until the
  // next call with the same buffer. A negative count is treated as zero corners.
  buffer.resize(static_cast<size_t>(std::max<long>(e->numbSets, 0)));
  for (long k = 0; k < e->numbSets; ++k) buffer[static_cast<size_t>(k)] = static_cast<unsigned int>(geom->sets[e->start + k]);
  return buffer.data();
}

// A polygon whole, or as the fan (0, k-1, k) for k = 2 .. n-1.
void Submit(CPB_Context3d* c, const unsigned int* v, long n, bool triangulate, CPB_Point3d* colour) {
  // Fewer than three corners draw nothing. A fan of five corners gives (0,1,2), (0,2,3) and
  // (0,3,4), which covers the polygon exactly when it is convex.
  if (n < 3) return;
  if (!triangulate || n == 3) {
    c->RenderPolygon(v, static_cast<unsigned int>(n), colour);
    return;
  }
  for (long k = 2; k < n; ++k) {
    const unsigned int t[3] = {v[0], v[k - 1], v[k]};
    c->RenderPolygon(t, 3, colour);
  }
}

// The low 32 bits of the actor's address go into the upper half of a pick id. The lower half stays
// zero, so callers can OR in an element index, a material or a fixed number.
uint64_t ActorId(const DEActor3D* a) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a) & 0xFFFFFFFFu) << 32; }

}  // namespace

// Draws one actor in a fixed order: shared set-up, shadow, actor state, vertex and texture arrays,
// polygons, then edges. The context keeps its state between these steps, so each step sets again
// what an earlier one changed. The geometry and the list must not be null; a missing context or
// scene ends the call at once. A focal length of zero selects the orthographic path.
void DEActor3D::ProcessDListContext(GEOM* geom, EDGELIST* list, float focal, float hither, bool setupBodyPart) {
  CPB_Context3d* c = gSreeDContext;
  DEScene* scene = fScene;
  if (!c || !scene) return;
  const int style = DisplayStyle(true);
  const int mode = scene->fDrawState.modeValue;
  const bool ortho = focal == 0.0f;
  // Only the sign differs between the projections: it scales x and y in TransformVertices, while
  // the edge widths use its absolute value, which is 1 in both.
  const float s = ortho ? 1.0f : -1.0f;
  // Body-part set-up draws without depth testing, whatever the actor asks for.
  const bool z = fUseZBuffer && !setupBodyPart;
  const bool screenSpace = (scene->ChangeFlags() & DEScene::kScreenSpaceDisplay) != 0;
  const unsigned int n = list->numbVerts;
  RGBColor bgRGB = {0, 0, 0};
  DE_GetBackgroundColor(scene, &bgRGB);
  const uint16_t bg16[3] = {bgRGB.red, bgRGB.green, bgRGB.blue};
  const CPB_Point3d background = From16(bg16);
  const CPB_Point3d actorColour = From16(fColor);
  MEMaterial* material = GetMaterialPtr();
  CPB_LineScanner* lines = c->GetScannerLines();
  // The pair table is made on the first draw that asks for it.
  CPB_EdgeList* dictionary = EDGE_MakeRecords(list, geom) ? list->pairTable : nullptr;
  // Draw calls take this by address as the polygon colour. The style state gives it a first value,
  // and SetContextMaterial receives the same address for each material it applies.
  CPB_Point3d diffuse = kBlack;
  std::vector<unsigned int> corners;

  // Set-up.
  float identity[4][4], inverseView[4][4];
  MAT_Identity(identity);
  // A view matrix that cannot be inverted is replaced by the identity, so the later transforms
  // still get defined values.
  if (MAT_Inverse(4, scene->fViewMatrix, inverseView) != 0) MAT_Identity(inverseView);
  // The casts rely on VERTEX and CPB_Point3d both being laid out as three floats. The context is
  // given the list's own arrays, not copies made here.
  c->SetVerticesArray(reinterpret_cast<CPB_Point3d*>(list->screenVerts), 3, n);
  c->SetNormalsArray(reinterpret_cast<CPB_Point3d*>(list->vnormals), 3, n);
  c->SetTextureIndices(nullptr);
  lines->SetAlpha(128);
  c->SetLineBias(ortho ? 0.0f : 1.0f);
  c->SetRenderHint(14, 12);
  // In perspective the near plane is held at 0.0025 or more, so a hither of zero still leaves a
  // positive distance.
  c->SetNearPlane(ortho ? 1.1f : std::max(hither, 0.0025f));
  c->SetTextureFiltering(1);
  c->SetRenderHint(4, 1);
  c->SetDrawFlags(c->GetDrawFlags() | 0x10);
  bool fill, edges;
  // Style 2 is never filled, not even in screen-space display, which fills every other style.
  if (style == 2)
    fill = false;
  else
    fill = FillStyle(style) || style == 4 || style == 6 || screenSpace;
  // The origin and end point markers get edges whatever the style is. For other lists, styles 4,
  // 7, 14 and 15 have both fill and edges outside screen-space display, so their edges go over the
  // polygons.
  if (list == fOriginDList || list == fEndPointDList) {
    edges = true;
  } else {
    switch (style) {
      case 3: case 5: case 6: case 8: case 10: case 11: case 12: case 13: case 16: case 17:
        edges = false;
        break;
      default:
        edges = !screenSpace;
    }
  }
  // Mode 1 draws colours. The other modes use render mode 9, and modes 2 and 3 also attach pick
  // ids to what they draw.
  if (mode == 1) {
    c->SetBackFaceCulling(1);
  } else {
    c->SetRenderMode(9);
    const bool noCull = scene->fDisplayStyle == 1 && mode != 2;
    c->SetBackFaceCulling(noCull ? 0 : 1);
    c->SetZBufferActive(noCull ? 0 : 1);
  }
  VERTEX eye = {0.0f, 0.0f, 0.0f};
  scene->fCurrentCamera->GetCamWorldPos(&eye);
  if (gDepthCue && mode == 1 && fInDepthCalc) {
    c->SetFogEnabled(1);
    c->SetFogColor(background);
    // The fog reaches a quarter of the depth past the far end of the geometry. With gZMax = -10
    // and gZMin = -30 the range is 25, so orthographic fog runs from 10 to 35, while the geometry
    // ends at 30.
    const double range = (static_cast<double>(gZMax) - gZMin) * 1.25;
    double nearFog, farFog;
    if (ortho) {
      nearFog = -gZMax;
      farFog = range - gZMax;
    } else {
      // The perspective limits are the same two distances, moved by 0.075 and divided by the focal
      // length. In the example above a focal of 2 gives 4.9625 and 17.4625. The cast to float only
      // drops digits beyond single precision.
      double beyond = range - gZMax;
      if (!scene->fCurrentCamera->IsDravoCameraModel()) beyond = static_cast<float>(beyond);
      nearFog = (-0.075 - gZMax) / focal;
      farFog = (beyond - 0.075) / focal;
    }
    c->SetFogRange(static_cast<float>(nearFog), static_cast<float>(farFog));
  } else {
    c->SetFogEnabled(0);
  }
  // The flat styles leave a polygon normal set when their loop ends, so it is cleared before
  // anything new is drawn.
  c->SetPolyNormals(nullptr);

  // Ground shadow.
  const bool lineLike = IsA(kCurvePropKind) || IsA(kMeasurementKind);
  // Shadows are for perspective views only, and not for the ground itself, curves or measurements.
  // Mode 3 skips them as well.
  if (gGroundShadows && !ortho && !IsGround() && !gHiliteActor && (fFlags & kFlagCastsShadows) && !lineLike &&
      mode != 3) {
    // The shadow is the actor flattened onto the ground plane just below it.
    float shadowView[4][4], flatten[4][4], lower[4][4], shadow[4][4], t[4][4];
    // The scratch matrix is used twice, so the view matrix must be built before the second scale
    // overwrites it. The two y scales are reciprocal. A point at y = 2 is flattened to 0.00002 and
    // then lowered to -0.00008, just under the plane.
    MAT_Scale(flatten, 1.0f, 100000.0f, 1.0f);
    MAT_Concat4x4(flatten, inverseView, shadowView);
    MAT_Scale(flatten, 1.0f, 0.00001f, 1.0f);
    MAT_Translate(lower, 0.0f, -0.0001f, 0.0f);
    MAT_Concat4x4(flatten, lower, shadow);
    MAT_Concat4x4(shadow, scene->fProjectionMatrix, t);
    c->TransformView(&shadowView[0][0], 1);
    c->TransformVertices(&t[0][0], CPB_Point3d{s, s, -1.0f}, kBlack, 0);
    c->SetOpacity(1.0f);
    lines->SetAlpha(128);
    CPB_Point3d shadowColour = GetShadowColor(0);
    // Without the pair table or the element bytes the shadow is left out after the assertion.
    if (!dictionary || !list->elemBytes) {
      PB_CallAssert_(kSource, __LINE__);
    } else {
      // The pair table also carries the pen state, which the edge pass at the end shares. Each
      // pass therefore sets context, style, widths and colour for itself.
      dictionary->context = c;
      dictionary->style = 0;
      dictionary->widthX = dictionary->widthY = std::fabs(s);
      dictionary->widthZ = 1.0f;
      dictionary->color = shadowColour;
      c->SetZBufferActive(z);
      c->SetAntiAlias(!FillStyle(style) && !screenSpace ? 1 : 0);
      // The sketch style is a global, so a choice made here lasts beyond this actor and is also
      // read by the edge pass below. If several of the keys are down, the last test that matches
      // wins.
      if (style == 7 && PB_ShiftKeyDown()) {
        if (PB_KeyDown(18)) gSketchStyle = 4;
        if (PB_KeyDown(19)) gSketchStyle = 1;
        if (PB_KeyDown(20)) gSketchStyle = 2;
        if (PB_KeyDown(21)) gSketchStyle = 3;
      }
      if (FillStyle(style) || screenSpace) {
        CPB_Point3d* colour = nullptr;
        CPB_Point3d black = kBlack;
        if (mode == 1) {
          c->SetSpecularColor(kBlack);
          c->SetAmbientColor(kBlack);
          // With depth cueing the shadow colour goes in as emissive light over a black polygon
          // colour. Without it, the emissive colour is black and the polygon colour carries the
          // shadow.
          if (gDepthCue) {
            c->SetEmissiveColor(shadowColour);
            c->SetRenderMode(0);
            colour = &black;
          } else {
            c->SetEmissiveColor(kBlack);
            c->SetRenderMode(3);
            colour = &shadowColour;
          }
        } else {
          c->SetRenderMode(9);
        }
        for (long i = 0; i < geom->numbElems; ++i) {
          const ELEMENT* e = geom->ElemAt(i);
          if (e->type == GEOM_ELEM_POINTS) continue;
          const unsigned int* v = Corners(geom, e, corners);
          if (e->type == GEOM_ELEM_LINE) {
            if (mode != 1) continue;
            // The opacity belongs to the context, so it is saved and put back, or the following
            // polygons would be drawn half transparent too.
            const float before = c->GetAlpha();
            c->SetOpacity(screenSpace ? 1.0f : 0.5f);
            c->RenderLineStrip(v, static_cast<unsigned int>(e->numbSets), &shadowColour);
            c->SetOpacity(before);
            continue;
          }
          c->SetPolyNormals(nullptr);
          if (e->numbSets < 3) continue;
          if (mode == 3) c->SetPickID(static_cast<uint64_t>(i) | ActorId(this));
          // All shadow polygons of an actor share one fixed number in the lower half, so a mode 2
          // id does not tell them apart by element.
          if (mode == 2) c->SetPickID(0x123456u | ActorId(this));
          Submit(c, v, e->numbSets, true, colour);
        }
      } else {
        DisableLights();
        for (int i = 0; i < dictionary->mNumEdges; ++i) {
          const CPB_EdgeList::SEdge& e = dictionary->mEdges.mData[i];
          // The unsigned cast turns a negative vertex index into a huge one, so a single
          // comparison rejects both ends of the range. Lighting starts from shadowColour each
          // time, so it does not build up from edge to edge.
          if (gDepthCue && list->vnormals && static_cast<uint32_t>(e.v1) < n)
            dictionary->color = Capped(c->ColorLight(static_cast<unsigned>(e.v1),
                                                     *reinterpret_cast<CPB_Point3d*>(&list->vnormals[e.v1]),
                                                     shadowColour));
          dictionary->DrawEdge(e.v1, e.v2);
        }
        EnableLights();
      }
    }
    c->SetZBufferActive(z);
    c->SetAntiAlias(!screenSpace);
  }
  // The shadow pass may have changed both settings, and the mode set-up above may have changed the
  // first.
  c->SetZBufferActive(z);
  c->SetAntiAlias(!screenSpace);

  // Actor state for the style: the first row that matches applies.
  if (mode == 1) {
    // The flag decides where the material's Ka colour goes: into ambient with emissive black, or
    // into emissive with ambient left as it was. An actor without a material gets only the render
    // mode, and diffuse stays black.
    const auto shaded = [&](int renderMode, bool ambient) {
      if (material) {
        Spec(c, material);
        c->SetSpecularColor(Scaled(material->fKsColor));
        if (ambient) {
          c->SetAmbientColor(Scaled(material->fKaColor));
          c->SetEmissiveColor(kBlack);
        } else {
          c->SetEmissiveColor(Scaled(material->fKaColor));
        }
        diffuse = Scaled(material->fKdColor);
      }
      c->SetRenderMode(renderMode);
    };
    // Black specular, ambient and diffuse leave the emissive actor colour as the only one, so the
    // shape shows as one even tone.
    const auto silhouette = [&](int renderMode) {
      if (material) {
        Spec(c, material);
        c->SetSpecularColor(kBlack);
        c->SetAmbientColor(kBlack);
        c->SetEmissiveColor(actorColour);
        diffuse = kBlack;
      }
      c->SetRenderMode(renderMode);
    };
    if (style == 5 || style == 14) {
      shaded(0, false);
    } else if (style == 6 || style == 7 || style == 16) {
      shaded(style == 6 ? 7 : 2, true);
    } else if (style == 3) {
      silhouette(gDepthCue ? 0 : 3);
    } else if (style == 11 || (screenSpace && style != 13) || style == 13) {
      // Screen-space display reaches this row for any style that no earlier row took. It uses
      // white emissive in place of the actor colour, since the colours come from the vertex array.
      if (style == 11 || style == 13) {
        silhouette(0);
      } else {
        if (material) {
          Spec(c, material);
          c->SetSpecularColor(kBlack);
          c->SetAmbientColor(kBlack);
          c->SetEmissiveColor(CPB_Point3d{1.0f, 1.0f, 1.0f});
          diffuse = kBlack;
        }
        c->SetRenderMode(0);
      }
      c->SetLightCache(2);
    } else if (style == 4) {
      if (material) {
        Spec(c, material);
        c->SetSpecularColor(kBlack);
        c->SetAmbientColor(kBlack);
        // Faces in the background colour blend into it, which leaves the edges drawn later as the
        // visible part.
        c->SetEmissiveColor(background);
        diffuse = kBlack;
      }
      c->SetRenderMode(3);
    } else if (style == 8 || style == 15) {
      shaded(3, false);
    } else if (style == 17) {
      if (material) {
        CPB_PixelBucket* bucket = DETextureBucket(material->fTextureMapIndex);
        if (bucket) {
          c->SetTexture(bucket, 0, static_cast<IPB_Context3d::ETextureFlag>(0), IPB_Context3d::eChannelColor);
          c->SetRenderMode(6);
        } else {
          c->SetRenderMode(0);
        }
        // The mode chosen just above is read back and passed in, because shaded sets a render mode
        // itself and would otherwise replace it.
        shaded(c->GetRenderMode(), false);
      }
    } else if (style != 10) {
      if (material) Spec(c, material);
      c->SetSpecularColor(kBlack);
      c->SetAmbientColor(kBlack);
      c->SetEmissiveColor(actorColour);
      diffuse = kBlack;
      c->SetRenderMode(3);
      lines->SetAlpha(128);
    }
  } else {
    c->SetRenderMode(9);
  }

  float lightsM[4][4];
  // An identity matrix leaves the lights where they are.
  MAT_Copy(identity, lightsM);
  c->TransformLights(&lightsM[0][0]);
  c->TransformView(&inverseView[0][0], !ortho);
  // This writes into the scene's own projection matrix, so the value remains after the call. It
  // must come before TransformVertices, which is given that matrix. The two transforms also
  // replace the flattened ones of the shadow.
  if (ortho) scene->fProjectionMatrix[3][2] = -10.0f;
  c->TransformVertices(&scene->fProjectionMatrix[0][0], CPB_Point3d{s, s, -1.0f}, kBlack, 0);

  // Vertex colours.
  std::vector<CPB_Point3d> colours;
  if (style == 11 && list->vnormals) {
    // Normals are directions, so only the 3x3 part of the matrix is applied. A reference actor, if
    // set, gives the frame instead of the view. The components are stored as they are, so they can
    // be negative.
    const float (*m)[4] = inverseView;
    if (DEActor3D* ref = scene->fDrawState.normalDisplayReference) m = ref->fWorldMat;
    colours.resize(n);
    for (unsigned int i = 0; i < n; ++i) {
      const VERTEX& v = list->vnormals[i];
      colours[i] = CPB_Point3d{v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0],
                               v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
                               v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]};
    }
    c->SetColorsArray(colours.data(), 3, n);
  } else if (screenSpace && style != 13) {
    if (!fScreenVerts.empty()) {
      colours.resize(fScreenVerts.size());
      for (size_t i = 0; i < fScreenVerts.size(); ++i) {
        const float x = fScreenVerts[i].x, y = fScreenVerts[i].y;
        // One factor serves both axes, so a far point is pulled in to the 64 limit without
        // changing direction. For (128, 32) the factors are 0.5 and 1; the smaller gives (64, 16),
        // stored as about (0.985, 0.615). A zero coordinate counts as factor 1, which avoids
        // dividing by zero.
        const auto kOf = [](float v) { return v == 0.0f ? 1.0f : std::min(64.0f, std::max(-64.0f, v)) / v; };
        const float k = std::min(kOf(x), kOf(y));
        colours[i] = CPB_Point3d{(x * k + 64.0f) / 130.0f, (y * k + 64.0f) / 130.0f, 0.5f};
      }
      c->SetColorsArray(colours.data(), 3, static_cast<unsigned int>(colours.size()));
    } else {
      c->SetColorsArray(nullptr, 3, 0);
    }
  } else if (style == 13) {
    // These start black and are filled in the polygon loop. The context already holds the pointer,
    // so the vector must not be resized after this.
    colours.assign(n, kBlack);
    c->SetColorsArray(colours.data(), 3, n);
  } else {
    c->SetColorsArray(nullptr, 3, 0);
  }

  // Texture coordinates.
  GEOM_TEXTURE* tex = geom->texture;
  // The negative v scale flips the texture vertically. TransformUV follows each change of the
  // coordinate array.
  const auto scaleUV = [c]() {
    c->SetTextureScale(CPB_Point2d{1.0f, -1.0f});
    c->TransformUV();
  };
  // Map mode takes the normals as coordinates: of every three floats the first two serve as u and
  // v. It has priority over the geometry's own coordinates.
  if (gMapMode && list->vnormals) {
    c->SetTextureCoordsArray(reinterpret_cast<CPB_Point2d*>(list->vnormals), 3, n);
    scaleUV();
  } else if (tex && tex->tverts) {
    c->SetTextureCoordsArray(reinterpret_cast<CPB_Point2d*>(tex->tverts), 2, static_cast<unsigned int>(tex->numbTVerts));
    scaleUV();
  } else if (style == 11) {
    c->SetTextureCoordsArray(nullptr, 2, 0);
    scaleUV();
  }

  // Polygons.
  if (fill) {
    const bool triangulate = FillStyle(style) || screenSpace;
    // Without texture coordinates these two styles have nothing to map, so the loop below gives
    // their materials style 5, unless a reflection map index of 2 or more is set.
    const bool untextured = !tex && (style == 10 || style == 17);
    c->SetLightCache(0);
    // Style 6 gets a first pass in even tones before its materials are drawn. The tone is the
    // background, or red and grey when groups or collisions are shown; group display is tested
    // first and wins.
    if (style == 6 && !lineLike) {
      c->SetSpecularParams(0.0f, 2.0f);
      c->SetSpecularColor(kBlack);
      c->SetAmbientColor(kBlack);
      c->SetRenderMode(3);
      for (long i = 0; i < geom->numbElems; ++i) {
        const ELEMENT* e = geom->ElemAt(i);
        CPB_Point3d colour = background;
        if (scene->fDrawState.groupDisplay && !scene->fDrawState.groupMaskOff) {
          const DEGroupMark mark = DEGroupDisplayMark(scene, this, const_cast<ELEMENT*>(e));
          if (mark.applies && (mark.marked || mark.byFlags)) colour = mark.marked ? kMarkedRed : kGrey;
        } else if (scene->fTrackingCD && scene->fDrawState.collisionDisplay) {
          colour = fCollisionDetection && IsElemCollide(this, i) ? kMarkedRed : kGrey;
        }
        c->SetEmissiveColor(colour);
        if (e->type == GEOM_ELEM_LINE || e->numbSets < 3) continue;
        Submit(c, Corners(geom, e, corners), e->numbSets, true, &colour);
      }
    }
    // The loop sets its material state only when the geometry has materials, so a default one is
    // made beforehand.
    if (geom->NumMaterials() == 0) GEOM_MakeDefaultMaterial(geom);
    const bool noColourFlag = style == 11 || style == 13 || screenSpace;
    const bool flatFlag = style == 8 || style == 15 || style == 4;
    bool noColour = false, flat = false;
    const void* previous = nullptr;
    std::vector<CPB_Point2d> reflUV;
    std::vector<unsigned int> reflIdx;
    std::vector<unsigned int> texIdx;
    for (long i = 0; i < geom->numbElems; ++i) {
      ELEMENT* e = geom->ElemAt(i);
      // A vertex shared by several elements can have different texture coordinates in each, so its
      // colour is rewritten just before each element is submitted. Corners past the end of the
      // range use coordinate 0.
      if (style == 13 && !colours.empty() && tex && tex->tverts && tex->tranges && i < tex->numbTRanges) {
        const TEXTURE_RANGE& r = tex->tranges[i];
        for (long k = 0; k < e->numbSets; ++k) {
          const long ti = k < r.count ? tex->tsets[r.start + k] : 0;
          const long vi = geom->sets[e->start + k];
          if (ti >= 0 && ti < tex->numbTVerts && vi >= 0 && static_cast<size_t>(vi) < colours.size())
            colours[static_cast<size_t>(vi)] = CPB_Point3d{tex->tverts[ti].u, tex->tverts[ti].v, 0.0f};
        }
      }
      MEMaterial* m = nullptr;
      if (geom->NumMaterials() > 0) {
        BGeomMaterial* gm = geom->Material(e->material);
        m = gm ? static_cast<MEMaterial*>(gm->fMtl) : nullptr;
        // State is set only when the material changes, which saves work on runs of equal elements.
        // Group and collision display depend on the element, and so do mode 3 pick ids, so those
        // cases set it each time.
        if (m != previous || scene->fDrawState.groupDisplay || scene->fDrawState.collisionDisplay || mode != 1) {
          previous = m;
          if (mode == 1) {
            RGBColor own = {fColor[0], fColor[1], fColor[2]};
            const int useStyle = untextured && m && m->fReflectionMapIndex <= 1 ? 5 : style;
            SetContextMaterial(m, own, &diffuse, static_cast<DEScene::DE_DISPLAY_STYLE>(useStyle), scene, e, this, i);
          } else {
            // The depth setting made at the start was overwritten before the actor state, so the
            // choice for display style 1 is made again here.
            if (scene->fDisplayStyle == 1) {
              c->SetBackFaceCulling(0);
              c->SetZBufferActive(0);
            } else {
              c->SetBackFaceCulling(1);
              c->SetZBufferActive(z);
            }
            c->SetRenderMode(9);
            if (mode == 3) c->SetPickID(static_cast<uint64_t>(i) | ActorId(this));
            if (mode == 2) {
              const int own = DisplayStyle(true);
              // Styles 1 to 4 use one fixed number in place of the material, so all their elements
              // share an id. Other styles use the low 32 bits of the material's address.
              const uint64_t id = own >= 1 && own <= 4 ? 0x654321u
                                                       : static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m) & 0xFFFFFFFFu);
              c->SetPickID(id | ActorId(this));
            }
          }
          noColour = mode != 1 || noColourFlag;
          flat = flatFlag || (!gDepthCue && style == 3);
        }
      }
      const unsigned int* v = Corners(geom, e, corners);
      if (e->type == GEOM_ELEM_POINTS) {
        if (IsSelected()) c->RenderPointCloud(v, static_cast<unsigned int>(e->numbSets), &diffuse);
        continue;
      }
      if (e->type == GEOM_ELEM_LINE) {
        const float before = c->GetAlpha();
        c->SetOpacity(mode != 1 || screenSpace ? 1.0f : 0.5f);
        // Render mode 6 is the textured one, so a line strip is drawn in mode 3 and the mode put
        // back for the polygons that follow.
        const bool textured = c->GetRenderMode() == 6;
        if (textured) c->SetRenderMode(3);
        c->RenderLineStrip(v, static_cast<unsigned int>(e->numbSets), &diffuse);
        if (textured) c->SetRenderMode(6);
        c->SetOpacity(before);
        continue;
      }
      // A null colour is passed where the vertex colour array or a pick id is to decide the
      // result.
      CPB_Point3d* colour = noColour ? nullptr : &diffuse;
      if (flat && list->pnormals) c->SetPolyNormals(reinterpret_cast<CPB_Point3d*>(&list->pnormals[i]));
      // A reflection map index of 2 or more counts as a map, matching the test for 1 or less
      // above.
      const bool reflected = style == 10 && m && m->fReflectionMapIndex >= 2 && list->vnormals && list->screenVerts;
      if (reflected) {
        reflUV.resize(static_cast<size_t>(e->numbSets));
        reflIdx.resize(static_cast<size_t>(e->numbSets));
        for (long k = 0; k < e->numbSets; ++k) {
          const long vi = geom->sets[e->start + k];
          const VERTEX p = list->screenVerts[vi], nn = list->vnormals[vi];
          VERTEX d = {eye.x - p.x, eye.y - p.y, eye.z - p.z};
          const float dl = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
          if (dl > 0.0f) d = VERTEX{d.x / dl, d.y / dl, d.z / dl};
          const float dot = nn.x * d.x + nn.y * d.y + nn.z * d.z;
          // Mirrors the direction to the eye about the normal: r = 2(n.d)n - d. With n and d both
          // (0, 0, 1), r is the same vector, and u = 0.25 + 0.25 and v = 0.5, the middle of the
          // map. When r points straight up or down the angle has no meaning, so u is set to 0.5.
          VERTEX r = {2 * dot * nn.x - d.x, 2 * dot * nn.y - d.y, 2 * dot * nn.z - d.z};
          const float rl = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
          if (rl > 0.0f) r = VERTEX{r.x / rl, r.y / rl, r.z / rl};
          const float u = r.z != 0.0f || r.x != 0.0f ? std::atan2(r.z, -r.x) / (2.0f * 3.14159265f) + 0.25f : 0.5f;
          reflUV[static_cast<size_t>(k)] = CPB_Point2d{u, (r.y + 1.0f) / 2.0f};
          reflIdx[static_cast<size_t>(k)] = static_cast<unsigned int>(k);
        }
        // These coordinates are stored per corner, not per vertex, so the indices simply count 0,
        // 1, 2 and so on. The geometry's own array is put back after the polygon.
        c->SetTextureCoordsArray(reflUV.data(), 2, static_cast<unsigned int>(e->numbSets));
        c->SetTextureIndices(reflIdx.data());
        c->TransformUV();
      }
      if (e->numbSets < 3) continue;
      const TEXTURE_RANGE* range = tex && tex->tranges && i < tex->numbTRanges ? &tex->tranges[i] : nullptr;
      // One texture index is read for each corner, so a range shorter than the polygon is not
      // used.
      const bool ownTex = range && range->count > 0 && range->count >= e->numbSets;
      if (ownTex) {
        texIdx.resize(static_cast<size_t>(e->numbSets));
        for (long k = 0; k < e->numbSets; ++k)
          texIdx[static_cast<size_t>(k)] = static_cast<unsigned int>(tex->tsets[range->start + k]);
      }
      const bool triangulateThis = triangulate && e->numbSets > 3;
      if (triangulateThis) {
        for (long k = 2; k < e->numbSets; ++k) {
          const unsigned int t[3] = {v[0], v[k - 1], v[k]};
          unsigned int ti[3];
          // Texture indices must follow the same fan as the vertices. For k = 3 a reflected
          // polygon uses corners 0, 2 and 3 directly, while a textured one looks those corners up
          // in texIdx.
          if (reflected && !gMapMode) {
            ti[0] = 0, ti[1] = static_cast<unsigned int>(k - 1), ti[2] = static_cast<unsigned int>(k);
            c->SetTextureIndices(ti);
          } else if (!tex || !ownTex) {
            c->SetTextureIndices(nullptr);
          } else if (reflected) {
            ti[0] = 0, ti[1] = static_cast<unsigned int>(k - 1), ti[2] = static_cast<unsigned int>(k);
            c->SetTextureIndices(ti);
          } else {
            ti[0] = texIdx[0], ti[1] = texIdx[static_cast<size_t>(k - 1)], ti[2] = texIdx[static_cast<size_t>(k)];
            c->SetTextureIndices(ti);
          }
          c->RenderPolygon(t, 3, colour);
        }
      } else {
        if (reflected)
          c->SetTextureIndices(reflIdx.data());
        else if (!gMapMode && ownTex)
          c->SetTextureIndices(texIdx.data());
        else
          c->SetTextureIndices(nullptr);
        c->RenderPolygon(v, static_cast<unsigned int>(e->numbSets), colour);
      }
      if (reflected && tex && tex->tverts)
        c->SetTextureCoordsArray(reinterpret_cast<CPB_Point2d*>(tex->tverts), 2,
                                 static_cast<unsigned int>(tex->numbTVerts));
    }
    // The last indices set may point into the local arrays of this block, so they are cleared
    // before those arrays go away.
    c->SetTextureIndices(nullptr);
  }

  // Edges and outlines.
  if (edges) {
    if (!dictionary || !list->elemFlags) {
      PB_CallAssert_(kSource, __LINE__);
    } else {
      dictionary->context = c;
      bool litEdges = gDepthCue && style != 7;
      const bool displayOn = scene->fDrawState.groupDisplay || scene->fDrawState.collisionDisplay;
      // Whatever emissive colour the actor state or the last material left behind becomes the edge
      // colour, except where a branch below sets its own.
      const CPB_Point3d e0 = displayOn ? kBlack : c->GetEmissiveColor();
      dictionary->widthZ = 1.0f;
      if (style == 4) {
        // The emissive colour of style 4 is meant for its faces. The light cache is emptied and
        // the actor colour put in, so that ColorLight does not tint the edges with the faces'
        // colour.
        if (litEdges) {
          c->ClearLightCache();
          c->SetEmissiveColor(actorColour);
        }
        dictionary->color = Capped(displayOn ? kBlack : actorColour);
        dictionary->style = 0;
        dictionary->widthX = dictionary->widthY = std::fabs(s);
      } else if (style == 7) {
        dictionary->style = static_cast<unsigned int>(gSketchStyle);
        dictionary->widthX = dictionary->widthY = 2.0f * std::fabs(s);
        dictionary->color = CPB_Point3d{0.1f, 0.1f, 0.1f};
      } else {
        dictionary->color = Capped(e0);
        dictionary->style = 0;
        dictionary->widthX = dictionary->widthY = std::fabs(s);
      }
      // The two markers override the style: green for the origin, red for the end point, both
      // unlit.
      if (list == fOriginDList || list == fEndPointDList) {
        dictionary->color = list == fOriginDList ? CPB_Point3d{0.0f, 0.9f, 0.0f} : CPB_Point3d{0.9f, 0.0f, 0.0f};
        dictionary->style = 0;
        dictionary->widthX = dictionary->widthY = std::fabs(s);
        litEdges = false;
      }
      // Lighting overwrites the pen colour, so the starting colour is kept here and each edge is
      // lit from it, not from the edge before.
      const CPB_Point3d base = dictionary->color;
      DisableLights();
      const long faces = geom->numbElems;
      // A negative or too large face number counts as not back facing, so the flags are never read
      // out of range.
      const auto backFacing = [&](int32_t f) { return f >= 0 && f < faces && list->elemFlags[f] != 0; };
      for (int i = 0; i < dictionary->mNumEdges; ++i) {
        const CPB_EdgeList::SEdge& ed = dictionary->mEdges.mData[i];
        if (style == 7 && ed.marks > 1) continue;
        if (style == 2 || style == 7) {
          // Styles 2 and 7 draw outlines only. An edge between two faces is drawn when exactly one
          // is flagged: flags 0 and 1 draw, 0 and 0 do not. An edge with a single face is drawn
          // unless that face is flagged.
          const bool draw = ed.face2 < 0 ? !backFacing(ed.face1) : backFacing(ed.face1) != backFacing(ed.face2);
          if (!draw) continue;
        }
        if (litEdges && list->vnormals && static_cast<uint32_t>(ed.v1) < n)
          dictionary->color = Capped(
              c->ColorLight(static_cast<unsigned>(ed.v1), *reinterpret_cast<CPB_Point3d*>(&list->vnormals[ed.v1]), base));
        // Group and collision colours come after the lighting step, so they replace its result.
        // One marked or colliding face is enough to turn the edge red.
        if (scene->fDrawState.groupDisplay) {
          const auto marked = [&](int32_t f) {
            if (f < 0 || f >= faces) return false;
            const DEGroupMark mark = DEGroupDisplayMark(scene, this, geom->ElemAt(f));
            return mark.applies && mark.marked;
          };
          dictionary->color = marked(ed.face1) || marked(ed.face2) ? kEdgeRed : kGrey;
        } else if (scene->fTrackingCD && scene->fDrawState.collisionDisplay) {
          const bool hit = fCollisionDetection && ((ed.face1 >= 0 && IsElemCollide(this, ed.face1)) ||
                                                   (ed.face2 >= 0 && IsElemCollide(this, ed.face2)));
          dictionary->color = hit ? kEdgeRed : kGrey;
        }
        dictionary->DrawEdge(ed.v1, ed.v2);
      }
      // Pairs with DisableLights before the loop; the loop skips edges with continue and never
      // returns, so this is always reached.
      EnableLights();
      if (style == 2 || style == 1) c->SetZBufferActive(z);
    }
  }
  // The colours live in a local vector, so the context must let go of the pointer before the
  // function returns.
  c->SetColorsArray(nullptr, 3, 0);
}
