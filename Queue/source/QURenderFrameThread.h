#pragma once

// Threads that render one frame here. Until the render threads exist no
// frame renders, so there is nobody to ask to quit.

class QUEntry;

class QURenderFrameThread {
 public:
  static void AskQuit() {}
  static void AskQuitForEntry(QUEntry*) {}
};
