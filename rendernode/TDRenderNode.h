#pragma once

#include <functional>
#include <string>
#include <vector>

#include "BString.h"
#include "TDInterface.h"

class TDDravoSDKInstance;

// The render node TDRender. Parse mode opens a scene and, frame by frame as
// the render queue asks over XML-RPC, exports render descriptions with their
// asset lists; render mode renders one render description into a tile file.

// Results of the modes; the program exits with them (0 is success).
enum TDRenderResult {
  kTDRenderOk = 0,
  // render mode
  kTDMissingDescription = 1,
  kTDNoImageSize = 2,
  kTDRenderFailed = 3,
  kTDServerFailed = 4,
  kTDBadArguments = 5,
  kTDBadTileFile = 6,  // the tile file cannot be made where it is named
  kTDRenderCancelled = 7,  // "CancelRendering" came before the render was whole: nothing to use
  // parse mode
  kTDNoInterface = -1,
  kTDNoScene = -2,
  kTDParseServerFailed = -3
};

// Timing and collaborators of the modes, fixed for the program and
// replaceable by tests.
struct TDRenderNodeSettings {
  int parsePort = 11525;
  unsigned parsePollMs = 300;   // parse mode looks at the flags this often
  int noScenePolls = 17;        // steps parse mode without a scene waits for an "AssetsReady" caller
  unsigned renderPollMs = 100;  // render mode waits in steps of this length
  int goForItPolls = 600;       // steps to wait for "GoForIt" before rendering anyway
  int completionPolls = 600;    // steps to wait for the finish to be reported
  // Makes the scene-SDK instance of parse mode; null: the SDK's own.
  std::function<TDDravoSDKInstance*()> makeSDKInstance;
  // Renders a path-tracer description into a tile file, asking the last
  // argument whether the render is cancelled; null: the path tracer.
  std::function<int(const char*, const char*, int (*)(float, const char*, int), bool (*)())> renderPathTracer;
};
TDRenderNodeSettings& TDRenderNodeConfig();

// The program: platform start-up, the render interface from create, the mode
// the first argument selects, teardown. -1 when no interface can be made.
int TDRenderMain(int argc, char** argv, TDInterface* (*create)(), void (*destroy)(TDInterface*));

// True when the first argument selects render mode: an empty text, or an
// optional sign followed by decimal digits only.
bool TDSelectsRenderMode(const char* firstArgument);

int GenerateXMLFromDravoFile(TDInterface* iface, int argc, char** argv);
int RenderFromXMLFile(TDInterface* iface, int argc, char** argv);

// Progress and renderer callbacks.
int TDRenderBlitProc(TDBucketInfo* info);
int HaloriftStatusProc(float fraction, const char* text, int tile);
int TDKesmireInterfaceCancelProc(void* data, float fraction);
// The path tracer's cancel check: whether "CancelRendering" has come.
bool TDPathTracerCancelProc();
int TDKesmireInterfaceMessageProc(char* text);
// Texture callbacks of parse mode: the export loads no pixels.
bool emptyTextureLookupProc(void*, const double&, const double&, const double&, const double&, float&, float&,
                            float&);
void* emptyTextureLoadProc(const char* path);
bool emptyTextureUnloadProc(void* texture);

// The camera's internal name as a file name: ":", "/" and "\" replaced by
// "_", and short enough for every file made under it (a longer name is cut
// to its start and a digest of the whole name).
BString TDCameraFileName(const char* internalName);
// True when the description's root element is "didovi" (a path-tracer
// scene), whatever XML allows before it: a byte-order mark, the declaration
// or none, comments, processing instructions, a document type declaration
// and blank lines.
bool TDIsPathTracerDescription(const char* path);
// Points the "binary" attribute of a path-tracer description at its renamed
// companion file: a value whose last component is oldName gets newName
// there instead. True when the description is consistent afterwards; why,
// when given, says what stood in the way otherwise (a newName that is not
// UTF-8 cannot stand in the description, a UTF-8 document).
bool TDRenamePathTracerCompanion(const char* descriptionPath, const char* oldName, const char* newName,
                                 std::string* why = nullptr);

// Copies the image files a path-tracer description names (attributes "src"
// and "filename" with an existing file outside the cache folder, inside
// one of allowedFolders, the folders the node may hand files out from)
// into the texture cache folder of the job and names the copies there,
// where the render node reads a job's textures (and a peer receives them).
// Other names stay as they are. Images of one file name from different
// folders get copies of their own. False when the description cannot be
// read or written back.
bool TDGatherPathTracerImages(const char* descriptionPath, const char* cacheFolder,
                              const std::vector<std::string>& allowedFolders);

// Whether every converted texture a scanline description names in the
// texture cache folder (values of "path" and "theString" elements) is there
// for the render to read. False, with the first missing one in *missing,
// when the description names one that is not (its conversion could not be
// written) or the description cannot be read.
bool TDConvertedTexturesPresent(const char* descriptionPath, const char* cacheFolder, std::string* missing);

// Whether render mode can make its tile file there: its folder exists and
// the path names no folder. False with the reason in *why.
bool TDTileFileUsable(const char* path, std::string* why);

// The output tile file of render mode.
extern char tileFileName[1024];
