#pragma once

class DvrScene;

// The render node's entry points into the path tracer.
namespace DvrHalorift {

// Readies the shader nodes materials may hold; calling it again does
// nothing more.
void Init();
// Writes the scene at its current frame as a path-tracer XML scene at path
// and its binary companion (".objs") beside it. 0 on success, -1 when
// nothing or not all was written.
int ExportSceneToXML(DvrScene* scene, int width, int height, const char* path);
// Renders a path-tracer XML scene into a tiled EXR file, reporting progress
// through status (fraction 0 to 1, text, tile number). 0 on success, -1
// when the scene cannot be read, the render device fails or the tile file
// cannot be written whole. cancelled, when given, is asked while the
// render runs (on the path tracer's threads): once it answers true the
// render stops, and the result is -1 too (the tile file lacks tiles).
int RenderSceneFromXML(const char* path, const char* tileFile, int (*status)(float, const char*, int),
                       bool (*cancelled)() = nullptr);
// Why the last ExportSceneToXML or RenderSceneFromXML failed, when it is
// known (a file the description cannot name, the tile file and the
// system's reason, or the device's error); empty otherwise.
const char* LastRenderFailure();

}  // namespace DvrHalorift
