#pragma once

class DvrScene;

// The render node's entry points into the path tracer.
//
// The path tracer is not part of the build yet: Init does nothing, and the
// export and render calls write nothing, say so on standard error and
// return -1.
namespace DvrHalorift {

// Readies the path tracer's shader nodes; calling it again does nothing.
void Init();
// Writes the scene at its current frame as a path-tracer XML scene at path
// and its binary companion (".objs") beside it. 0 on success.
int ExportSceneToXML(DvrScene* scene, int width, int height, const char* path);
// Renders a path-tracer XML scene into a tiled EXR file, reporting progress
// through status (fraction 0 to 1, text, tile number). 0 on success.
int RenderSceneFromXML(const char* path, const char* tileFile, int (*status)(float, const char*, int));

}  // namespace DvrHalorift
