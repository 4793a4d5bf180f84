/*
 * Turns draw engine hooks into lines of text: a hook joins its name and chosen arguments with
 * blanks and hands the line to Record, which appends it to fCalls while fRecord is set. Calls and
 * Count then search those lines by prefix, so the wording and spacing of a line are what a search
 * depends on. Scene and geometry pointers are left out of the text, and materials appear by name.
 * The few hooks that answer something take it from preset fields, from the last cull setting, or
 * from a noise volume built into fNoiseSink.
 */
#include "MERecordingDrawEngine.h"

#include <cstdio>
#include <cstdlib>

#include "MEMaterial.h"
#include "MEEdgeList.h"
#include "MEObject.h"

namespace {

// Gives a material field some text even when there is no name to show: "null" for a missing
// material, "unnamed" for one with an empty internal name. Hooks can therefore pass their pointer
// on untested.
std::string Name(const MEMaterial* m) {
  if (!m) return "null";
  return m->InternalName().IsEmpty() ? std::string("unnamed") : std::string(m->InternalName().c_str());
}

// %g keeps six significant digits and drops trailing zeros, so 1.0f reads "1" and 0.1f reads "0.1"
// although the widened double is slightly larger. The longest results, such as "-1.17549e-38", fit
// well within the 32 characters.
std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

std::string B(bool on) { return on ? "1" : "0"; }

// Joins n numbers with commas and no blanks, so a list stays one field: {4, 7, 9} gives "4,7,9". A
// null pointer or a count of 0 gives an empty string, and the caller's line then simply has
// nothing at that place.
std::string Indices(const unsigned* p, int n) {
  std::string out;
  for (int i = 0; p && i < n; ++i) out += (i ? "," : "") + std::to_string(p[i]);
  return out;
}

}  // namespace

// Returns copies in recorded order. The match is plain text, not by hook name: "Vertex" also finds
// VertexColor and VertexNormal lines, while "Vertex " with the blank finds the Vertex hook alone.
// A line shorter than the prefix compares unequal, because compare clips the length at the end of
// the line.
std::vector<std::string> MERecordingDrawEngine::Calls(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& c : fCalls)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

// Builds the full list of matches and takes its size, so it follows the same prefix rule; an empty
// prefix counts the whole log.
int MERecordingDrawEngine::Count(const std::string& prefix) const { return static_cast<int>(Calls(prefix).size()); }

void MERecordingDrawEngine::PrepareView(MEScene*) { Record("PrepareView"); }
void MERecordingDrawEngine::PrepareShaderFrame(MEScene*) { Record("PrepareShaderFrame"); }
void MERecordingDrawEngine::PrepareSimpleShaderFrame() { Record("PrepareSimpleShaderFrame"); }
// The name is dereferenced untested, here and in EndNamedPass, so both need a real string.
void MERecordingDrawEngine::BeginNamedPass(BString* name) { Record("BeginNamedPass " + std::string(name->c_str())); }
void MERecordingDrawEngine::EndNamedPass(BString* name) { Record("EndNamedPass " + std::string(name->c_str())); }
void MERecordingDrawEngine::ReloadTextures() { Record("ReloadTextures"); }
// The answer is whatever was stored in fPickAnswer beforehand, 0 by default; no picking takes
// place.
int MERecordingDrawEngine::DrawForPicking(MEScene*) {
  Record("DrawForPicking");
  return fPickAnswer;
}
void MERecordingDrawEngine::DrawEditGroupPass(MEScene*, float (*)[4]) { Record("DrawEditGroupPass"); }
void MERecordingDrawEngine::ApplyLinePassStyle(MEMaterial* m) { Record("ApplyLinePassStyle " + Name(m)); }
void MERecordingDrawEngine::ApplyLineElementStyle(MEMaterial* m) { Record("ApplyLineElementStyle " + Name(m)); }
// The value of fState at the moment of the call goes into the line, so the log tells apart two
// uses of one material in different states.
void MERecordingDrawEngine::ApplyPolygonStyle(MEMaterial* m) {
  Record("ApplyPolygonStyle " + Name(m) + " state " + std::to_string(fState));
}
void MERecordingDrawEngine::BindPolygonMaterial(MEMaterial* m) { Record("BindPolygonMaterial " + Name(m)); }
void MERecordingDrawEngine::ApplyOutlineStyle(MEMaterial* m, int k) {
  Record("ApplyOutlineStyle " + Name(m) + " " + std::to_string(k));
}
void MERecordingDrawEngine::BeginPlainPass() { Record("BeginPlainPass"); }
void MERecordingDrawEngine::BeginDropShadowPass() { Record("BeginDropShadowPass"); }
void MERecordingDrawEngine::EndDropShadowPass() { Record("EndDropShadowPass"); }
void MERecordingDrawEngine::SetLineWidth(float w) { Record("SetLineWidth " + Num(w)); }
// Writes the edge's two vertex numbers in stored order: mV1 8 and mV2 3 give "8-3", not "3-8". The
// edge must not be null.
void MERecordingDrawEngine::DrawOutlineEdge(MEGeom*, MEEdge* e) {
  Record("DrawOutlineEdge " + std::to_string(e->mV1) + "-" + std::to_string(e->mV2));
}
void MERecordingDrawEngine::BeginPickObject(int index) { Record("BeginPickObject " + std::to_string(index)); }
void MERecordingDrawEngine::EndPickObject() { Record("EndPickObject"); }
void MERecordingDrawEngine::SetDepthWrite(bool on) { Record("SetDepthWrite " + B(on)); }
// Only the count is kept. Unlike the normal, colour and texture coordinate hooks below, a null
// pointer leaves no mark here.
void MERecordingDrawEngine::SetVertexArray(const VERTEX*, int n) { Record("SetVertexArray " + std::to_string(n)); }
void MERecordingDrawEngine::VertexColor(float r, float g, float b) {
  Record("VertexColor " + Num(r) + " " + Num(g) + " " + Num(b));
}
// A missing array shows as "SetNormalArray null 24" instead of "SetNormalArray 24". The
// std::string around the choice is needed because two character pointers cannot be added.
void MERecordingDrawEngine::SetNormalArray(const VERTEX* p, int n) {
  Record("SetNormalArray " + std::string(p ? "" : "null ") + std::to_string(n));
}
void MERecordingDrawEngine::SetColorArray(const VERTEX* p, int n) {
  Record("SetColorArray " + std::string(p ? "" : "null ") + std::to_string(n));
}
void MERecordingDrawEngine::SetTexCoordArray(const void* p, int n) {
  Record("SetTexCoordArray " + std::string(p ? "" : "null ") + std::to_string(n));
}
// n counts quads, so idx must hold 4 * n entries and polys n. Two quads read "DrawQuadElements 2
// 0,1,2,3,3,2,5,4 poly 6,7". The numbers are copied into the text during the call, so the arrays
// may change afterwards.
void MERecordingDrawEngine::DrawQuadElements(int n, const unsigned* idx, const unsigned* polys) {
  Record("DrawQuadElements " + std::to_string(n) + " " + Indices(idx, 4 * n) + " poly " + Indices(polys, n));
}
// As for quads, but with 3 * n corner indices.
void MERecordingDrawEngine::DrawTriangleElements(int n, const unsigned* idx, const unsigned* polys) {
  Record("DrawTriangleElements " + std::to_string(n) + " " + Indices(idx, 3 * n) + " poly " + Indices(polys, n));
}
void MERecordingDrawEngine::BeginTexturedQuads() { Record("BeginTexturedQuads"); }
void MERecordingDrawEngine::BeginTexturedTriangles() { Record("BeginTexturedTriangles"); }
void MERecordingDrawEngine::BeginPolygon() { Record("BeginPolygon"); }
void MERecordingDrawEngine::EndTexturedQuads() { Record("EndTexturedQuads"); }
void MERecordingDrawEngine::EndTexturedTriangles() { Record("EndTexturedTriangles"); }
void MERecordingDrawEngine::EndPolygon() { Record("EndPolygon"); }
void MERecordingDrawEngine::VertexNormal(float x, float y, float z) {
  Record("VertexNormal " + Num(x) + " " + Num(y) + " " + Num(z));
}
void MERecordingDrawEngine::PolygonNormal(float x, float y, float z) {
  Record("PolygonNormal " + Num(x) + " " + Num(y) + " " + Num(z));
}
// The coordinates are dropped; only the vertex index reaches the log.
void MERecordingDrawEngine::Vertex(int i, float, float, float) { Record("Vertex " + std::to_string(i)); }
void MERecordingDrawEngine::DrawEditGroupObject(MEGeom*, MEMaterial* m, MEMaterial*, MEScene*) {
  Record("DrawEditGroupObject " + Name(m));
}
void MERecordingDrawEngine::DrawCollisionObject(MEGeom*, MEMaterial* m, MEMaterial*, MEObject*) {
  Record("DrawCollisionObject " + Name(m));
}
void MERecordingDrawEngine::DrawEditGroupBackdrop(MEScene*) { Record("DrawEditGroupBackdrop"); }
// The answer comes from fTexturesBound, false by default, so whoever sets up the engine decides
// which path the caller takes next.
bool MERecordingDrawEngine::BindMaterialTextures(MEMaterial* m) {
  Record("BindMaterialTextures " + Name(m));
  return fTexturesBound;
}
void MERecordingDrawEngine::PrepareGeometryDraw(MEScene*) { Record("PrepareGeometryDraw"); }
// The polygon number is followed by "uv" or "nouv", decided by the first coordinate array alone.
// Three corner indices are read from idx.
void MERecordingDrawEngine::DrawTexturedTriangle(const unsigned* idx, int p, const float* u, const float*) {
  Record("DrawTexturedTriangle " + Indices(idx, 3) + " poly " + std::to_string(p) + (u ? " uv" : " nouv"));
}
void MERecordingDrawEngine::DrawTexturedQuad(const unsigned* idx, int p, const float* u, const float*) {
  Record("DrawTexturedQuad " + Indices(idx, 4) + " poly " + std::to_string(p) + (u ? " uv" : " nouv"));
}
// data is read as n unsigned vertex indices, so a caller must pass such an array behind the void
// pointer. DrawPointPolygon reads it the same way.
void MERecordingDrawEngine::DrawLinePolygon(int n, const void* data, int p) {
  Record("DrawLinePolygon " + Indices(static_cast<const unsigned*>(data), n) + " poly " + std::to_string(p));
}
void MERecordingDrawEngine::DrawPointPolygon(int n, const void* data, int p) {
  Record("DrawPointPolygon " + Indices(static_cast<const unsigned*>(data), n) + " poly " + std::to_string(p));
}
void MERecordingDrawEngine::BindGeometryBuffers(MEGeom*) { Record("BindGeometryBuffers"); }
void MERecordingDrawEngine::SetPolygonOffsetFill(bool on) { Record("SetPolygonOffsetFill " + B(on)); }
// Collecting, sorting and drawing transparent polygons leave just their lines; no polygon list is
// kept between them, so the log shows their order but not what was collected.
void MERecordingDrawEngine::CollectTransparentPolygons(MEGeom*, MEMaterial* m, MEMaterial*, MEScene*) {
  Record("CollectTransparentPolygons " + Name(m));
}
void MERecordingDrawEngine::CollectObjectTransparentPolygons(MEGeom*, MEMaterial* m, MEMaterial*, MEScene*,
                                                             int index) {
  Record("CollectObjectTransparentPolygons " + Name(m) + " " + std::to_string(index));
}
void MERecordingDrawEngine::DrawTransparentPolygons(MEMaterial*, MEScene*) { Record("DrawTransparentPolygons"); }
void MERecordingDrawEngine::SortTransparentPolygons() { Record("SortTransparentPolygons"); }

void MERecordingDrawEngine::EnableClientArrays() { Record("EnableClientArrays"); }
void MERecordingDrawEngine::DisableClientArrays() { Record("DisableClientArrays"); }
void MERecordingDrawEngine::UseTangentArrays(void* t, void*, int n) {
  Record("UseTangentArrays " + std::string(t ? "" : "null ") + std::to_string(n));
}
// Records the set count and then the corner count; the contents of the two index arrays are not
// logged.
void MERecordingDrawEngine::DrawTarnlineSets(MEMaterial* m, int n, const unsigned*, const unsigned*, int corners) {
  Record("DrawTarnlineSets " + Name(m) + " " + std::to_string(n) + " " + std::to_string(corners));
}
// The blank matters when searching: the prefix "SetPolygonOffset" also matches
// SetPolygonOffsetFill lines, "SetPolygonOffset " does not.
void MERecordingDrawEngine::SetPolygonOffset(bool on, int f, int u) {
  Record("SetPolygonOffset " + B(on) + " " + std::to_string(f) + " " + std::to_string(u));
}
// The two flags are stored even while fRecord is off, so GetCullFace still answers the last
// setting when nothing is being logged.
void MERecordingDrawEngine::SetCullFace(bool on, bool back) {
  fCullOn = on;
  fCullBack = back;
  Record("SetCullFace " + B(on) + " " + B(back));
}
// Answers the stored flags without recording, so a query does not disturb the order of calls under
// test. Both are false until the first SetCullFace.
void MERecordingDrawEngine::GetCullFace(bool& on, bool& back) {
  on = fCullOn;
  back = fCullBack;
}
void MERecordingDrawEngine::DrawPickedverts(MEScene*) { Record("DrawPickedverts"); }
void MERecordingDrawEngine::DrawBitMaps(MEScene*) { Record("DrawBitMaps"); }
void MERecordingDrawEngine::DrawWaterMark(MEScene*) { Record("DrawWaterMark"); }
void MERecordingDrawEngine::DrawCustomLines(MEScene*) { Record("DrawCustomLines"); }
void MERecordingDrawEngine::DrawCustomVerts(MEScene*) { Record("DrawCustomVerts"); }
void MERecordingDrawEngine::DrawBackgroundPicture(MEScene*) { Record("DrawBackgroundPicture"); }
void MERecordingDrawEngine::DrawOverlayPicture(MEScene*) { Record("DrawOverlayPicture"); }
void MERecordingDrawEngine::DrawBackgroundMovie(MEScene*) { Record("DrawBackgroundMovie"); }
void MERecordingDrawEngine::PushAllAttrib() { Record("PushAllAttrib"); }
void MERecordingDrawEngine::PopAttrib() { Record("PopAttrib"); }

int MERecordingDrawEngine::CreateNoiseTexture() {
  Record("CreateNoiseTexture");
  // A small lattice is plenty for a preview; the seed keeps it repeatable.
  std::srand(250673);
  // The seeding above affects std::rand for the whole process, so other users of it restart their
  // sequence too. The noise object is local, but the sink is a member and outlives it, which keeps
  // the result available after the return. The sink has to be set before the volume is created.
  FilteredNoise noise(16, 16, 16);
  noise.SetTextureSink(&fNoiseSink);
  return noise.createNoiseTexture3D(32, 32, 32, 4.0f, 1.0f, FilteredNoise::kNoiseSigned);
}

// Compares names by content and returns the same number it writes to name. The loop does not stop
// at a match, so the last of duplicate entries wins: {"a", 3} followed by {"a", 5} gives 5 for
// "a".
int MERecordingDrawEngine::LoadTextureForShader(BString file, int& name) {
  Record("LoadTextureForShader " + std::string(file.c_str()));
  name = 0;
  for (const auto& entry : fTextureFiles)
    if (entry.first == file.c_str()) name = entry.second;
  return name;
}
void MERecordingDrawEngine::UnbindTexture() { Record("UnbindTexture"); }
void MERecordingDrawEngine::FreeTextures() { Record("FreeTextures"); }
void MERecordingDrawEngine::FreeTextureForShader(int name) { Record("FreeTextureForShader " + std::to_string(name)); }
// The texture name comes before the unit, here and in the 2D hook: name 7 on unit 2 reads
// "EnableMultitexture3D 7 2".
void MERecordingDrawEngine::EnableMultitexture3D(int name, int unit) {
  Record("EnableMultitexture3D " + std::to_string(name) + " " + std::to_string(unit));
}
void MERecordingDrawEngine::DisableMultitexture3D() { Record("DisableMultitexture3D"); }
void MERecordingDrawEngine::EnableMultitexture2D(int name, int unit) {
  Record("EnableMultitexture2D " + std::to_string(name) + " " + std::to_string(unit));
}
void MERecordingDrawEngine::DisableMultitexture2D() { Record("DisableMultitexture2D"); }
void MERecordingDrawEngine::InitShaderEngine() { Record("InitShaderEngine"); }
void MERecordingDrawEngine::SetMultisampleOnOff(bool on) { Record("SetMultisampleOnOff " + B(on)); }
void MERecordingDrawEngine::EnableAOPrepShader() { Record("EnableAOPrepShader"); }
void MERecordingDrawEngine::EnableDPSMShader() { Record("EnableDPSMShader"); }
