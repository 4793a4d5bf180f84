#pragma once

class DETargetParm;

// Brackets every scene read for the binary morph files a scene may name.
// The layout of those files is not known to this program: morphs whose
// offsets live only there keep none, and a log line says so; offsets given
// in the scene text serve as they are.
class DEMorphReaderManager {
 public:
  static void BeginReadScriptFile() { ++sDepth; }
  static void EndReadScriptFile() {
    if (sDepth > 0) --sDepth;
  }
  // Reads in progress, outermost included.
  static int ReadDepth() { return sDepth; }
  // Loads a morph's offsets from its binary morph file: logs that binary
  // morph data is not available; false.
  static bool ReadMorphParmData(DETargetParm* parm);

 private:
  static int sDepth;
};
