#pragma once

// The render engines that render options, shader-tree root nodes and
// previews share by number.
class BRenderEngines {
 public:
  enum E_Renderer {
    kScanline = 1,    // the scanline engine
    kPathTracer = 4,  // the path tracer
  };
};
