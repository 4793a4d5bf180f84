#pragma once

#include <cstdint>

#include "BArray.h"

class HostLoadableModule;
class XMLStringRes;

// The base of every plug-in object a module registers. Its layout is part of
// the plug-in interface: modules built elsewhere derive from it.
class BPlugin {
 public:
  // Kinds.
  enum { kPluginShaderNode = 4, kPluginMedia = 5 };
  // Flags.
  enum { kPluginDeletedByModule = 1 };  // the module deletes it when destroyed

  BPlugin(int32_t kind, int64_t offer, uint32_t flags) : fKind(kind), fOffer(offer), fFlags(flags) {}
  virtual ~BPlugin();

  int32_t fKind;
  int64_t fOffer;   // the plug-in is offered only when this is above 0
  uint32_t fFlags;
};

class BLibraryModule;

// The entry function every module exports as "initLibModule": it registers
// its plug-ins with AddPlugin, describes itself with SetModuleInfo and
// returns 0 on success.
typedef int64_t (*BLibModuleEntryProc)(BLibraryModule* module);

// A plug-in module loaded from a path. The module's entry function receives
// the record and calls its virtual operations, so their order and the field
// layout are part of the plug-in interface.
class BLibraryModule {
 public:
  // An empty record for the module at path (a path of 1024 bytes or more
  // is not kept: nothing then loads).
  explicit BLibraryModule(const char* path);
  // Deletes the plug-ins flagged kPluginDeletedByModule, then unloads the
  // module's code.
  virtual ~BLibraryModule();
  BLibraryModule(const BLibraryModule&) = delete;
  BLibraryModule& operator=(const BLibraryModule&) = delete;

  // Copies the three texts (up to 255 bytes each; null as empty) and the
  // two numbers into the record.
  virtual void SetModuleInfo(const char* text1, const char* text2, const char* text3, int64_t number1,
                             int64_t number2);
  // Appends the plug-in to the list (no duplicate check; null is ignored).
  virtual void AddPlugin(BPlugin* plugin);

  // Loads the module's code and looks up its entry function: 0, or -1 when
  // the code does not load ("Error -1 loading <path>" then goes to the
  // standard error stream). A record without a path loads nothing and
  // answers 0.
  int32_t LoadLib();
  // Calls the entry function: its status (the module is initialised when it
  // is 0), -1 when nothing is loaded, -2 when there is no entry function.
  int64_t InitLib();
  // The plug-in at index; null when out of range or not initialised.
  BPlugin* Plugin(long index) const;

  int32_t fLoaded;
  HostLoadableModule* fBundle;
  BLibModuleEntryProc fEntry;
  char fPath[1024];
  int64_t fModuleNumber1;
  int64_t fModuleNumber2;
  char fModuleText1[256];
  char fModuleText2[256];
  char fModuleText3[256];
  char fReserved[768];
  BArray<BPlugin*> fPlugins;
  XMLStringRes* fStringTable;  // not owned; null unless the loader sets it
};
