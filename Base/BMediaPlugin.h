#pragma once

#include <cstdint>

#include "BLibraryModule.h"

class XMLStringRes;

// A movie or sound file opened by a media plug-in. Belongs to the caller.
class BMediaFile {
 public:
  enum E_MEDIATYPE : int32_t { eMediaAudio = 0, eMediaVideo = 1 };
  // What a video track holds.
  struct TrackFormat {
    int64_t width = 0;
    int64_t height = 0;
    int64_t frameCount = 0;
    double frameRate = 0.0;
  };
  virtual ~BMediaFile();
  // The operations a plug-in's file offers; a file that does not override
  // them has no video.
  virtual long NumVideoTracks() { return 0; }
  // The format of a track (-1: the current one); false when there is none.
  virtual bool Track(long /*index*/, TrackFormat* /*format*/) { return false; }
  virtual bool SelectTrack(long /*index*/) { return false; }
  virtual const char* Name() { return ""; }
  // Frames are delivered in this size, depth and pixel format code.
  virtual bool SetOutputFormat(long /*width*/, long /*height*/, int /*bitsPerPixel*/, int /*formatCode*/) { return false; }
  // Decodes a frame into the output buffer; true on success.
  virtual bool GotoFrame(long /*frame*/) { return false; }
  virtual void* OutputBuffer() { return nullptr; }
};

// One option of an output preset.
class BMediaPresetOption {
 public:
  // The options whose names the library translates are numbered 1 to 42.
  enum ePresetOptionId : int32_t { ePresetOptionFirst = 1, ePresetOptionLast = 42 };
  virtual ~BMediaPresetOption();
};

// An output preset a media plug-in offers; it belongs to its plug-in.
class BMediaPreset {
 public:
  virtual ~BMediaPreset();
};

// The interface media plug-in modules implement. The order of the virtual
// operations is part of the plug-in interface.
class BMediaPlugin : public BPlugin {
 public:
  enum E_OPENMODE : int32_t { eOpenForReading = 0, eOpenForWriting = 1 };
  // Same numbering as the languages of the string table.
  enum eLanguageCode : int32_t { eLanguageEnglish = 0, eLanguageJapanese = 1, eLanguageGerman = 2, eLanguageFrench = 3 };
  // Answers the text of an option in a language; the text stays valid after
  // the call. The context is whatever the plug-in was given with the proc.
  typedef const char* (*LocalizationProc)(void* context, BMediaPresetOption::ePresetOptionId id,
                                          eLanguageCode language);

  // A media plug-in, offered, kept by its module unless flags say otherwise.
  explicit BMediaPlugin(uint32_t flags = 0) : BPlugin(kPluginMedia, 1, flags) {}
  ~BMediaPlugin() override;

  // The opened file, or null when this plug-in cannot open it. The library
  // passes reserved as null.
  virtual BMediaFile* OpenFile(const char* path, E_OPENMODE mode, uint64_t flags, void* reserved) = 0;
  virtual long PresetCount() = 0;
  virtual BMediaPreset* PresetAt(long index) = 0;
  // Reads preset descriptions from an XML file: true when it was loaded.
  virtual bool LoadPresetFile(const char* path) = 0;
  virtual void SetLocalizationProc(LocalizationProc proc, XMLStringRes* table) = 0;
};
