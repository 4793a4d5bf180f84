#pragma once

// The custom dial palette and graph palette blocks of a scene file: user-made
// control panels naming channels. This program keeps no palettes; the
// reader hands each one to the scene, whose host may keep it.

#include <cstdint>

#include "BArray.h"
#include "BString.h"
#include "DENameTags.h"

class BFile;
class DEActor3D;
class DEParm;
class DEParser;
class DESceneObject;

// A named set of channels, each named by a tag that finds it again.
class CustomDialPaletteData {
 public:
  CustomDialPaletteData() : fParmTags(8, 4) {}
  virtual ~CustomDialPaletteData() {}
  // Copies another tag list; the list itself is left alone.
  virtual void SetParmTagList(const BArray<DEParmNameTag>& list);
  virtual const BArray<DEParmNameTag>& ParmTagList() const { return fParmTags; }
  virtual void SetPaletteName(const char* name) { fPaletteName = name ? name : ""; }
  virtual const BString& PaletteName() const { return fPaletteName; }
  virtual void SetPerspective(const char* text) { fPerspective = text ? text : ""; }
  virtual const BString& Perspective() const { return fPerspective; }
  // One tag per channel, in order, filled by each channel's scene.
  virtual void SetParmList(DEParm* const* channels, long count);
  // Appends one tag filled by the channel's scene.
  virtual void AddParmTag(DEParm* channel);

 protected:
  BString fPaletteName;
  BString fPerspective;
  BArray<DEParmNameTag> fParmTags;
};

// The palette as its reader fills it: with the figure or actor whose group
// is being read (null at the palette's top level).
class CustomDialPaletteDataIO : public CustomDialPaletteData {
 public:
  DESceneObject* fContext = nullptr;
};

// One channel shown as a curve.
class GraphPaletteData {
 public:
  GraphPaletteData() : fAnimSync(false) {}
  virtual ~GraphPaletteData() {}
  virtual void SetPerspective(const char* text) { fPerspective = text ? text : ""; }
  virtual const BString& Perspective() const { return fPerspective; }
  virtual void SetParm(DEParm* channel);
  virtual bool AnimSync() const { return fAnimSync; }
  virtual void SetAnimSync(bool on) { fAnimSync = on; }
  const DEParmNameTag& ParmTag() const { return fParmTag; }

 protected:
  BString fPerspective;
  DEParmNameTag fParmTag;
  bool fAnimSync;
};

// A graph palette of the scene with its id, as the scene hands it out.
struct GraphPaletteIdAndData {
  int32_t fId = 0;
  GraphPaletteData fData;
};

// The graph palette as its reader fills it.
class GraphPaletteDataIO : public GraphPaletteData {
 public:
  DEParm* fParm = nullptr;
  DEActor3D* fActor = nullptr;
};

// Top-level handlers of "customDialPalette" and "graphPalette" (named).
void* varnikDocCmd_customDialPaletteBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* varnikDocCmd_graphPaletteBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
