// The material editor's path-traced preview of one shader node: a surface on
// the preview head lit by the current scene's lights and background, any
// other node on a flat card before an orthographic camera. The render runs
// on the caller's thread with its own small render state and session, and
// its tiles land in the caller's offscreen.

#include "DUIHaloriftPreview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "CPB_Offscreen.h"
#include "DEGeomHandler.h"
#include "DEHaloriftInterface.h"
#include "DEKesmireShaderNode.h"
#include "DEScene.h"
#include "DEUniverse.h"
#include "GEOM.h"
#include "MEGeom.h"
#include "render/buffers.h"
#include "render/session.h"
#include "render/tile.h"
#include "scene/attribute.h"
#include "scene/camera.h"
#include "scene/film.h"
#include "scene/graph.h"
#include "scene/integrator.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"

// Renders one shader node into a caller's 32-bit offscreen, tile by tile. RenderPreviewOffscreen
// fills a local render state, builds a scene with a single mesh carrying the node's shader, then
// starts a session and waits for it. The session hands its tiles to WritePreviewRenderTile, which
// reads each into a float buffer of one tile under a lock, converts it to bytes and stores it at
// its place in the offscreen. That buffer and the callbacks live in the preview object, so it must
// exist until the session has finished.
DUIHaloriftPreview::DUIHaloriftPreview(zav::Session* session, CPB_Offscreen* offscreen, float exposure, int tileWidth,
                                       int tileHeight)
    : mSession(session),
      mOffscreen(offscreen),
      mExposure(exposure),
      mTileWidth(std::max(tileWidth, 1)),
      mTileHeight(std::max(tileHeight, 1)),
      mBuffer(new float[static_cast<size_t>(mTileWidth) * static_cast<size_t>(mTileHeight) * 4]) {}

DUIHaloriftPreview::~DUIHaloriftPreview() { delete[] mBuffer; }

void DUIHaloriftPreview::PreviewProgressCB() {
  if (!mSession) return;
  std::string status, sub;
  mSession->progress.get_status(status, sub);
}

// Used both before any rendering starts and again for each tile. The row test counts whole pixels:
// a width of 100 needs at least 400 bytes a row, as 399 / 4 gives 99.
bool DUIHaloriftPreview::Takes(const CPB_Offscreen* offscreen) {
  return offscreen && offscreen->mPixels && offscreen->mWidth > 0 && offscreen->mHeight > 0 &&
         offscreen->mBitsPerPixel == 32 && offscreen->mRowBytes / 4 >= offscreen->mWidth;
}

unsigned char DUIHaloriftPreview::Encode(float v) {
  const float c = std::min(std::max(v, 0.0f), 1.0f);
  return static_cast<unsigned char>(static_cast<int>(std::pow(c, 0.4545f) * 255.0f + 0.5f));
}

void DUIHaloriftPreview::WritePreviewRenderTile(zav::RenderTile& tile) {
  // Four bytes a pixel are written: other layouts would be written past.
  if (!Takes(mOffscreen) || !tile.buffers) return;
  // Buffer and offscreen are shared by all tiles, so the lock is held from reading the pass until
  // the last pixel is stored.
  std::lock_guard<std::mutex> hold(mLock);
  zav::RenderBuffers& buffers = *tile.buffers;
  const int fullX = buffers.params.full_x;
  const int fullY = buffers.params.full_y;
  const int width = buffers.params.width;
  const int height = buffers.params.height;
  // The buffer holds one tile: a larger region is not read into it.
  if (width <= 0 || height <= 0 || width > mTileWidth || height > mTileHeight) return;
  // The pixels are fetched from the device before the pass is read; if either step fails, the
  // offscreen keeps what it had in this area.
  if (!buffers.copy_from_device()) return;
  if (!buffers.get_pass_rect(zav::PASS_COMBINED, mExposure, tile.sample, 4, mBuffer)) return;
  unsigned char* base = mOffscreen->mPixels;
  const int rowBytes = mOffscreen->mRowBytes;
  if (!base || rowBytes <= 0) return;
  // Both loops are clipped to the offscreen, so a tile that reaches past an edge is written only
  // where it overlaps.
  for (int y = std::max(fullY, 0); y < fullY + height && y < mOffscreen->mHeight; ++y) {
    unsigned char* row = base + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
    for (int x = std::max(fullX, 0); x < fullX + width && x < mOffscreen->mWidth; ++x) {
      // Rows in the buffer are packed at this tile's width, not at mTileWidth. For a tile 10 wide
      // at x 16, the pixel at x 18 in its second row starts at float (1 * 10 + 2) * 4 = 48.
      const float* p = mBuffer + (static_cast<size_t>(y - fullY) * static_cast<size_t>(width) + (x - fullX)) * 4;
      unsigned char* out = row + 4 * x;
      // The pass delivers red, green, blue, alpha; the offscreen takes blue first.
      out[0] = Encode(p[2]);
      out[1] = Encode(p[1]);
      out[2] = Encode(p[0]);
      // Alpha skips the gamma curve and is only clamped and rounded: 0.5 becomes 128.
      out[3] = static_cast<unsigned char>(static_cast<int>(std::min(std::max(p[3], 0.0f), 1.0f) * 255.0f + 0.5f));
    }
  }
}

namespace {

const char* const kPreviewHead = ":Runtime:Geometries:MatRoomPreview:Head.obj";

// The preview head, read from the application's resources; the mesh stays
// empty without it.
void AddHead(zav::Mesh* mesh) {
  GEOM* obj = Dravo_FindAndReadWavefront(kPreviewHead, nullptr, nullptr);
  if (!obj) return;
  const long n = obj->numbVerts;
  zav::Attribute* rest = mesh->attributes.add(zav::STD_UNDEFORMED);
  mesh->verts.reserve(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) {
    const VERTEX& v = obj->verts[i];
    // Positions are brought to scene scale here; the normals below are directions and stay
    // unscaled.
    mesh->verts.push_back(zav::make_float3(v.x * kSceneUnitScale, v.y * kSceneUnitScale, v.z * kSceneUnitScale));
  }
  if (zav::float3* R = rest ? rest->data_float3() : nullptr)
    for (long i = 0; i < n; ++i) R[i] = mesh->verts[static_cast<size_t>(i)];
  // The normals are stored by vertex index, so they are used only when the file has exactly one
  // for each vertex.
  if (obj->numbVNormals == n && obj->vnormals) {
    zav::Attribute* normals = mesh->attributes.add(zav::STD_N);
    if (zav::float3* N = normals ? normals->data_float3() : nullptr)
      for (long i = 0; i < n; ++i) N[i] = zav::make_float3(obj->vnormals[i].x, obj->vnormals[i].y, obj->vnormals[i].z);
  }
  // Triangles only; their corners in the OBJ's corner list.
  std::vector<long> corners;
  for (long e = 0; e < obj->numbElems; ++e) {
    const ELEMENT* el = obj->ElemAt(e);
    // The range test on start comes before the three corner indices are read from the list.
    if (el->numbSets != 3 || el->start < 0 || el->start + 3 > obj->numbSets) continue;
    const long* s = obj->sets + el->start;
    if (s[0] < 0 || s[0] >= n || s[1] < 0 || s[1] >= n || s[2] < 0 || s[2] >= n) continue;
    mesh->add_triangle(static_cast<int>(s[0]), static_cast<int>(s[1]), static_cast<int>(s[2]), 0, true, false);
    // Only accepted triangles are entered, so entry f belongs to mesh triangle f even when
    // elements were skipped. If elements 0 and 2 pass with starts 0 and 7, triangle 1 takes its
    // corner data from 7 to 9.
    corners.push_back(el->start);
  }
  const GEOM_TEXTURE* t = obj->texture;
  if (t && t->numbTVerts > 0) {
    zav::Attribute* uv = mesh->attributes.add(zav::STD_UV);
    if (zav::float3* UV = uv ? uv->data_float3() : nullptr)
      for (size_t f = 0; f < corners.size(); ++f)
        for (int c = 0; c < 3; ++c) {
          // Texture corners run parallel to the vertex corners, so one position serves both lists.
          // A corner with no entry or a bad index gets (0, 0) and the triangle is kept.
          const long corner = corners[f] + c;
          const long k = corner < t->numbTSets ? t->tsets[corner] : -1;
          UV[f * 3 + c] = k >= 0 && k < t->numbTVerts ? zav::make_float3(t->tverts[k].u, t->tverts[k].v, 0.0f)
                                                      : zav::make_float3(0.0f, 0.0f, 0.0f);
        }
  }
  {
    // The inner scope destroys this object before the geometry it was built on is freed below.
    MEGeom me(obj);
    // Tangents are computed only when the geometry does not already have them.
    if (!me.VertTangents()) me.ComputeTangents();
    const VERTEX* tangents = me.VertTangents();
    const VERTEX* binormals = me.VertBinormals();
    if (tangents && binormals) {
      zav::Attribute* tangent = mesh->attributes.add(zav::STD_TANGENT);
      zav::Attribute* sign = mesh->attributes.add(zav::STD_TANGENT_SIGN);
      zav::float3* T = tangent ? tangent->data_float3() : nullptr;
      float* S = sign ? sign->data_float() : nullptr;
      if (T && S)
        for (size_t f = 0; f < corners.size(); ++f)
          for (int c = 0; c < 3; ++c) {
            // Tangents come per vertex but are stored per triangle corner, so a shared vertex is
            // written several times. The index was checked when the triangle was accepted.
            const long v = obj->sets[corners[f] + c];
            const VERTEX& a = tangents[v];
            const VERTEX& b = binormals[v];
            T[f * 3 + c] = zav::make_float3(a.x, a.y, a.z);
            S[f * 3 + c] = a.x * b.x + a.y * b.y + a.z * b.z > 0.0f ? -1.0f : 1.0f;
          }
    }
  }
  GEOM_Free(obj);
}

// A card facing the orthographic camera.
void AddCard(zav::Mesh* mesh) {
  // Four shared vertices at z = 1, spanning -1 to 1 both ways; the two triangles meet along the
  // diagonal from corner 0 to corner 2.
  const zav::float3 corners[4] = {zav::make_float3(-1, -1, 1), zav::make_float3(1, -1, 1), zav::make_float3(1, 1, 1),
                                  zav::make_float3(-1, 1, 1)};
  for (const zav::float3& p : corners) mesh->verts.push_back(p);
  mesh->add_triangle(0, 1, 2, 0, false, true);
  mesh->add_triangle(2, 3, 0, 0, false, true);
  if (zav::Attribute* normals = mesh->attributes.add(zav::STD_N))
    if (zav::float3* N = normals->data_float3())
      for (int i = 0; i < 4; ++i) N[i] = zav::make_float3(0, 0, -1);
  if (zav::Attribute* uv = mesh->attributes.add(zav::STD_UV))
    if (zav::float3* UV = uv->data_float3()) {
      // One entry per triangle corner, in the order 0, 1, 2, 2, 3, 0. V runs downwards: the corner
      // at y = -1 has v = 1 and the one at y = 1 has v = 0.
      const float coords[6][2] = {{0, 1}, {1, 1}, {1, 0}, {1, 0}, {0, 0}, {0, 1}};
      for (int i = 0; i < 6; ++i) UV[i] = zav::make_float3(coords[i][0], coords[i][1], 0);
    }
  if (zav::Attribute* rest = mesh->attributes.add(zav::STD_UNDEFORMED))
    if (zav::float3* R = rest->data_float3())
      for (int i = 0; i < 4; ++i) R[i] = corners[i];
}

}  // namespace

void DEHaloriftInterface::RenderPreviewOffscreen(DEKesmireShaderNode* node, long frame, CPB_Offscreen* offscreen,
                                                 const DEHaloriftOptions& options) {
  // Nothing is rendered for an offscreen the tiles cannot be written into.
  if (!node || !DUIHaloriftPreview::Takes(offscreen)) return;
  DEKesmireOutput* first = node->Output(0);
  // A node counts as a surface by its internal name or by the type of its first output; a node
  // without outputs can qualify only by name. The answer picks camera, lighting and mesh alike.
  const bool surface = std::strcmp(node->InternalName(), "DidoviSurface") == 0 || (first && first->Type() == 6);
  mFrameNumber = static_cast<int>(frame);
  mFileTextureMode = false;

  DEDidoviWrapper state;
  // The member points at a local object, so it must be cleared before this function returns; an
  // added early exit would have to do so too.
  mRenderState = &state;
  state.sceneParams.shadingsystem = 1;
  state.sceneParams.bvh_type = zav::SceneParams::BVH_STATIC;
  state.sceneParams.use_bvh_spatial_split = false;
  state.sceneParams.use_qbvh = false;
  // The preview renders on the CPU whatever device the options name.
  state.sessionParams.device = get_device("CPU");
  state.sessionParams.background = true;
  state.sessionParams.progressive_refine = false;
  state.sessionParams.progressive = false;
  state.sessionParams.experimental = true;
  // The same count is passed to the session's reset below; change both together.
  state.sessionParams.samples = 4;
  state.sessionParams.tile_size = zav::make_int2(16, 16);
  state.sessionParams.tile_order = static_cast<zav::TileOrder>(3);
  state.sessionParams.threads = gDravoPrefs.renderThreadCount;
  state.sessionParams.display_buffer_linear = false;
  state.scene = new zav::Scene(state.sceneParams, state.sessionParams.device);
  zav::Scene* scene = state.scene;
  scene->film->filter_type = 0;
  scene->film->filter_width = 1.0f;
  scene->film->exposure = 1.0f;
  scene->film->tag_update(scene);
  SetupIntegrator(scene->integrator, options, 0);
  zav::Integrator* integrator = scene->integrator;
  // Replaces the sample counts taken from the options with one each, so it has to come after
  // SetupIntegrator.
  integrator->diffuse_samples = integrator->glossy_samples = integrator->transmission_samples = 1;
  integrator->ao_samples = integrator->mesh_light_samples = integrator->subsurface_samples = 1;
  integrator->volume_samples = 1;
  integrator->tag_update(scene);

  zav::Camera& camera = *scene->camera;
  camera.width = offscreen->mWidth;
  camera.height = offscreen->mHeight;
  // The view plane depends on the image's proportions, so width and height are set first.
  camera.compute_auto_viewplane();
  camera.fov = 0.31415927f;
  if (surface) {
    camera.type = 0;
    // Places the camera at (0, 0.1, 1) looking along negative z: the camera-space point (0, 0, 1)
    // lands at (0, 0.1, 0).
    camera.matrix = zav::make_transform(1, 0, 0, 0, 0, -1, 0, 0.1f, 0, 0, -1, 1, 0, 0, 0, 1);
    // Without a current scene, no scene lights or background are added and the head is still
    // rendered.
    if (DEScene* current = DEScene::msCurrentScene) {
      AddLights(current->fLights);
      SetupBackground(current);
    }
  } else {
    camera.type = 1;
    camera.matrix = zav::transform_identity();
  }
  camera.need_update = true;
  camera.update();
  InstallImageCallbacks(scene);

  zav::Object* object = add_MeshObject(scene, zav::transform_identity());
  zav::Mesh* mesh = object->mesh;
  object->name = zav::ustring("preview");
  mesh->name = zav::ustring("preview");
  mesh->displacement_method = zav::Mesh::DISPLACE_TRUE;

  auto* shader = new zav::Shader();
  shader->set_graph(new zav::ShaderGraph());
  // Cleared so that nothing left from an earlier shader setup carries over into this one.
  mPrevLayerSurface = nullptr;
  SetupShaderFromNode(node, shader, true);
  scene->shaders.push_back(shader);
  shader->tag_update(scene);
  mesh->used_shaders.push_back(shader);

  if (surface)
    AddHead(mesh);
  else
    AddCard(mesh);

  auto* session = new zav::Session(state.sessionParams);
  state.session = session;
  session->reset(session_buffer_params(offscreen->mWidth, offscreen->mHeight), 4);
  session->scene = scene;
  // The session holds the scene from here on, so the local state gives up its pointer and there is
  // one holder.
  state.scene = nullptr;
  if (session->scene->film) session->scene->film->exposure = 1.0f;
  {
    // Takes the session's tile size, because WritePreviewRenderTile drops any tile larger than its
    // buffer.
    DUIHaloriftPreview preview(session, offscreen, 1.0f, state.sessionParams.tile_size.x,
                               state.sessionParams.tile_size.y);
    session->progress.set_update_callback([&preview]() { preview.PreviewProgressCB(); });
    session->write_render_tile_cb = [&preview](zav::RenderTile& tile) { preview.WritePreviewRenderTile(tile); };
    session->start();
    // The callbacks refer to the local preview object, so the render must finish, and both
    // callbacks be cleared, before this scope ends.
    session->wait();
    session->write_render_tile_cb = nullptr;
    session->progress.set_update_callback(nullptr);
  }
  mRenderState = nullptr;
  // The session goes while the local state still exists; its pointer is then cleared so that no
  // dangling one is left there.
  delete session;
  state.session = nullptr;
}
