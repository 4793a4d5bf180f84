#pragma once

#include "BArray.h"
#include "BString.h"

class CPB_Offscreen;
class MEScene;

// The record of a named modelling command.
class MEPythonCommand {
 public:
  MEPythonCommand(long id, const char* name) : fName(name ? name : ""), fCommandId(id) {}
  BString fName;
  long fCommandId;
};

// The mesh engine's root object: it owns the scene, and holds the
// process-wide switch for tangent computation. Modelling commands are not
// available in this system.
class MEEngine {
 public:
  MEEngine() : fReserved(0), fScene(nullptr), fCommands(8, 4) {}
  // Deletes the scene.
  virtual ~MEEngine();
  MEEngine(const MEEngine&) = delete;
  MEEngine& operator=(const MEEngine&) = delete;

  // Replaces the scene by a new one, which becomes the current scene. 0.
  int InitScene();
  // Takes the scene over; the previous one is not deleted.
  void SetScene(MEScene* scene) { fScene = scene; }
  MEScene* Scene() const { return fScene; }

  int InitPython(bool) { return 0; }
  void AddModellingCommand(long, char*, char*, void*) {}
  void AddModellingCommands() {}
  // -1: no command runs.
  int FindAndRunPythonCmd(long) { return -1; }

  // Whether geometry may compute tangents and binormals (true at load).
  static bool TangentCalculationsEnabled();
  static void EnableTangentCalculations(bool on);

  long long fReserved;
  MEScene* fScene;
  BArray<MEPythonCommand*> fCommands;
};

// One offscreen bitmap, owned.
class MEFrameBits {
 public:
  MEFrameBits() {}
  ~MEFrameBits() { FreeBitMap(); }
  MEFrameBits(const MEFrameBits&) = delete;
  MEFrameBits& operator=(const MEFrameBits&) = delete;

  // A new bitmap of that size; a previous one is freed first.
  CPB_Offscreen* AllocateBitMap(unsigned width, unsigned height, unsigned depth, unsigned char a,
                                unsigned char b);
  void FreeBitMap();

  CPB_Offscreen* fBitmap = nullptr;
};
