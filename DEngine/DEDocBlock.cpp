// The "doc" block: reader and writer.
#include "DEDocBlock.h"

#include <cstring>
#include <string>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEAnimSet.h"
#include "DECamera.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DELight.h"
#include "DEParm.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "MEScene.h"
#include "PB_Assert.h"

// These settings belong to the process, not to a scene: the handlers below fill them and
// WriteDocBlock writes them out, so reading one scene's block changes what another scene would
// save.
int32_t gHeadGuides = 0;
int32_t gHorizon = 0;
int32_t gVanishingLines = 0;
int32_t gHipShoulder = 0;
int32_t gGround = 0;
int32_t gQuaternionOn = 0;
uint16_t gForegroundColor[3] = {0, 0, 0};
uint16_t gShadowColor[3] = {0, 0, 0};
// Both keep the last size read by a dimensions line. Imported files leave them alone.
int32_t gLastParsedDimensionsW = 0;
int32_t gLastParsedDimensionsH = 0;

namespace {

// The slots of the scene's standard cameras with their keywords, in the
// order they are written.
const struct {
  // The same string registers the reader's command and is printed by the writer, so changing one
  // makes slots in existing files unreadable.
  const char* keyword;
  int slot;
} kCameraSlots[] = {{"rightCamera", DEScene::kCamRight},  {"leftCamera", DEScene::kCamLeft},
                    {"posingCamera", DEScene::kCamPosing}, {"faceCamera", DEScene::kCamFace},
                    {"rHandCamera", DEScene::kCamRightHand}, {"lHandCamera", DEScene::kCamLeftHand},
                    {"dollyCamera", DEScene::kCamDolly}, {"topCamera", DEScene::kCamTop},
                    {"frontCamera", DEScene::kCamFront}, {"mainCamera", DEScene::kCamMain},
                    {"auxCamera", DEScene::kCamAux}};

// The ports of the multi-view layouts, in the order they are written.
const char* const kPortKeywords[] = {
    "FourPorts_p1",          "FourPorts_p2",          "FourPorts_p3",           "FourPorts_p4",
    "ThreePortsBigLeft_p1",  "ThreePortsBigLeft_p2",  "ThreePortsBigLeft_p3",   "ThreePortsBigRight_p1",
    "ThreePortsBigRight_p2", "ThreePortsBigRight_p3", "ThreePortsBigTop_p1",    "ThreePortsBigTop_p2",
    "ThreePortsBigTop_p3",   "ThreePortsBigBottom_p1", "ThreePortsBigBottom_p2", "ThreePortsBigBottom_p3",
    "TwoPortsLeftRight_p1",  "TwoPortsLeftRight_p2",  "TwoPortsTopBottom_p1",   "TwoPortsTopBottom_p2"};

// Reads to the end of the line and trims both ends, so names may hold inner blanks. The carriage
// return is trimmed as well, which lets files with CRLF line ends work: "  BODY \r" gives "BODY".
// A blank line gives an empty string.
std::string RestOfLine(BFile* f, bool unquote = true) {
  BString line;
  f->readUntilEOLBStr(line, unquote);
  std::string s = line.c_str();
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  return s.substr(b);
}

// Items of the file being read come before the scene's own actors, so a name in the block means
// the file's actor when both have one. Null when neither knows the name or there is no scene.
DEActor3D* NamedActor(DEParser* parser, const std::string& name) {
  DEScene* scene = parser->Scene();
  if (!scene) return nullptr;
  if (DEActor3D* a = DE_FindAnyNamedActorItem(scene, name.c_str())) return a;
  return scene->GetActorByInternalName(name.c_str());
}

// The item of a kind under a name: a prop, a light and a camera of a file
// may share a name, and a line that names a camera (or a light) means the
// one of its own kind, not whichever kind is looked up first.
DEActor3D* NamedActorOfKind(DEParser* parser, const char* kind, const std::string& name) {
  // The cast relies on items filed under these kinds being actors. When the file has no such item,
  // the search falls back to any kind, so callers still check what they get.
  DEScene* scene = parser->Scene();
  if (scene && scene->fParser)
    if (void* item = scene->fParser->GetNamedItem(kind, name.c_str())) return static_cast<DEActor3D*>(item);
  return NamedActor(parser, name);
}

// The cast turns a fallback match of another kind, such as a prop with the camera's name, into
// null.
DECamera* NamedCamera(DEParser* parser, const std::string& name) {
  return dynamic_cast<DECamera*>(NamedActorOfKind(parser, "camera", name));
}

bool InSceneList(DEScene* scene, DEActor3D* a) {
  for (long i = 0; i < scene->NumActors(); ++i)
    if (scene->ActorAt(i) == a) return true;
  return false;
}

bool InAnyFigure(DEScene* scene, DEActor3D* a) {
  for (long i = 0; i < scene->NumFigures(); ++i) {
    DEFigure* f = scene->FigureAt(i);
    // The test of f in the loop condition skips empty figure slots.
    for (long k = 0; f && k < f->NumActors(); ++k)
      if (f->ActorAt(k) == a) return true;
  }
  return false;
}

void* Doc_addActor(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  // The line is consumed before any test can return, so the parser always resumes at the next
  // keyword. The other handlers that take a name do the same.
  const std::string name = RestOfLine(f);
  DEScene* scene = parser->Scene();
  DEActor3D* a = strcmp(keyword, "addCamera") == 0  ? NamedActorOfKind(parser, "camera", name)
                 : strcmp(keyword, "addLight") == 0 ? NamedActorOfKind(parser, "light", name)
                                                    : NamedActor(parser, name);
  // An actor already in the scene's list is left alone, so a repeated line can't list it twice.
  if (!scene || !a || InSceneList(scene, a)) return nullptr;
  if (strcmp(keyword, "addActor") == 0) {
    // Parts of a figure are reached through the figure and don't belong in the list as loose
    // actors; the writer leaves them out for the same reason.
    if (InAnyFigure(scene, a)) return nullptr;
    scene->AddActorToFront(a, false, false);
  } else if (strcmp(keyword, "addCamera") == 0) {
    // The lookup may have fallen back to an actor of another kind, which must not enter the list
    // as a camera.
    if (!a->IsA(DESceneObject::kCamera)) return nullptr;
    scene->AddActorToEnd(a, true, false);
    // A camera read without a parent is hung under the universe.
    if (!a->Parent()) a->SetParentByName("UNIVERSE");
  } else {
    if (!a->IsA(DESceneObject::kLight)) return nullptr;
    scene->AddLightActor(a, false);
  }
  a->ApplyParms();
  return nullptr;
}

void* Doc_cameraSlot(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  const std::string name = RestOfLine(f);
  DEScene* scene = parser->Scene();
  DECamera* cam = NamedCamera(parser, name);
  if (!scene || !cam) return nullptr;
  // Older files name the posing camera for the face and hand slots; those
  // slots belong to the scene's own following cameras.
  if (cam == scene->fStandardCams[DEScene::kCamPosing]) {
    // Stays null for the other keywords: mainCamera may name the posing camera and keep it, while
    // faceCamera is redirected to FACE_CAMERA. The test compares with the posing slot as filled so
    // far, so it counts on posingCamera being written before the face and hand lines, as
    // kCameraSlots orders them.
    const char* own = nullptr;
    if (strcmp(keyword, "faceCamera") == 0) own = "FACE_CAMERA";
    else if (strcmp(keyword, "rHandCamera") == 0) own = "RHAND_CAMERA";
    else if (strcmp(keyword, "lHandCamera") == 0) own = "LHAND_CAMERA";
    // If the scene has no such camera, cam becomes null and the slot is emptied.
    if (own) cam = dynamic_cast<DECamera*>(scene->GetActorByInternalName(own));
  }
  for (const auto& s : kCameraSlots)
    if (strcmp(keyword, s.keyword) == 0) scene->fStandardCams[s.slot] = cam;
  return nullptr;
}

// Makes the camera the current actor, the selected actor and the current camera, and shows it in
// the main port. A pickActor line must come later in the block to choose another selection.
void* Doc_useCamera(BFile* f, DEParser* parser, char*, char*, void*) {
  const std::string name = RestOfLine(f);
  DEScene* scene = parser->Scene();
  DECamera* cam = NamedCamera(parser, name);
  if (!scene || !cam) return nullptr;
  scene->fCurrentActor = cam;
  gSelectedActor = cam;
  // Index 0 is the main port and index i is layout port i - 1. All ports and cameras are switched
  // off first, since doing it after the main port is set up would switch that off too.
  for (int i = 0; i < DEScene::kNumPorts; ++i) (i == 0 ? scene->MainPort() : scene->LayoutPort(i - 1))->SetOn(false);
  scene->AllCamsOff();
  scene->MainPort()->SetCamera(cam);
  scene->MainPort()->SetOn(true);
  scene->SetCurrentPort(scene->MainPort());
  scene->fCurrentCamera = cam;
  cam->ApplyParms();
  return nullptr;
}

void* Doc_port(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  const std::string name = RestOfLine(f);
  DEScene* scene = parser->Scene();
  DECamera* cam = NamedCamera(parser, name);
  if (!scene || !cam) return nullptr;
  // The position in kPortKeywords is the layout port number, so the table's order must follow the
  // ports and it needs at least kNumPorts - 1 entries.
  for (int i = 0; i < DEScene::kNumPorts - 1; ++i)
    if (strcmp(keyword, kPortKeywords[i]) == 0) scene->LayoutPort(i)->SetCamera(cam);
  return nullptr;
}

void* Doc_pickActor(BFile* f, DEParser* parser, char*, char*, void*) {
  const std::string name = RestOfLine(f);
  DEScene* scene = parser->Scene();
  DEActor3D* a = NamedActor(parser, name);
  // An actor that is switched off can't be picked, except a BODY, which is accepted in either
  // state.
  if (!scene || !a || !(strInternalNameMatch(a->GetInternalName(), "BODY") || a->GetOnOff())) return nullptr;
  gSelectedActor = a;
  // Other actors become the selection only and leave the scene's current actor as it was.
  if (a->IsA(DESceneObject::kCamera)) scene->fCurrentActor = a;
  return nullptr;
}

void* Doc_rootActor(BFile* f, DEParser* parser, char*, char*, void*) {
  const std::string name = RestOfLine(f);
  if (DEActor3D* a = NamedActor(parser, name)) {
    if (parser->Scene()) parser->Scene()->fUniverseActor = a;
    a->ApplyParms();
  }
  return nullptr;
}

void* Doc_displayMode(BFile* f, DEParser* parser, char*, char*, void*) {
  char word[32];
  // The word is read before the import test, so an imported file has it consumed without changing
  // the scene's style.
  if (!DEReadWordInto(f, word, sizeof word) || gImportingFile || !parser->Scene()) return nullptr;
  // Style 1 stands when no word matches. SHADED depends on the file version: 5 from version 3.0
  // on, 8 before. Other words are looked up in the writer's table, where style 9 is never taken.
  int style = 1;
  if (strcmp(word, "SHADED") == 0)
    style = static_cast<double>(gFileVersion) >= 3.0 ? 5 : 8;
  else if (strcmp(word, "BACKFACE") == 0)
    style = 1;
  else
    for (int s = 1; s <= 17; ++s)
      if (const char* w = DEDisplayStyleWord(s))
        if (strcmp(w, word) == 0 && s != 9) style = s;
  // Fixed to 5 whatever style the table lookup gave for this word.
  if (strcmp(word, "SMOOTHSHADE") == 0) style = 5;
  parser->Scene()->fDisplayStyle = style;
  return nullptr;
}

void* Doc_twoInts(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  long a = 0, b = 0;
  // Both numbers are consumed first; an imported file then leaves the size and position of the
  // open scene unchanged.
  if (!f->getlong(&a) || !f->getlong(&b) || gImportingFile || !parser->Scene()) return nullptr;
  if (strcmp(keyword, "dimensions") == 0) {
    parser->Scene()->SetAspect(a, b);
    gLastParsedDimensionsW = static_cast<int32_t>(a);
    gLastParsedDimensionsH = static_cast<int32_t>(b);
  } else {
    parser->Scene()->SetScreenPos(a, b);
  }
  return nullptr;
}

// Handles every keyword that carries one whole number. A new one needs both a branch here and an
// entry in the list in varnikDocCmd_docBlock; without the branch its value is read and dropped.
void* Doc_int(BFile* f, DEParser* parser, char* k, char*, void*) {
  long v = 0;
  if (!f->getlong(&v)) return nullptr;
  DEScene* s = parser->Scene();
  if (!s) return nullptr;
  const int32_t i = static_cast<int32_t>(v);
  if (strcmp(k, "paperTexture") == 0) s->fPaperTexture = i;
  else if (strcmp(k, "aoSamples") == 0) s->fAOSamples = i;
  else if (strcmp(k, "aoAndIDL") == 0) s->fAOAndIDL = v != 0;
  else if (strcmp(k, "productionFrame") == 0) {
    // The file stores 3 minus the field, so 2, 1 and 0 become 1, 2 and 3. Any other number leaves
    // the field as it is.
    if (v == 2) s->fProductionFrame = 1;
    else if (v == 1) s->fProductionFrame = 2;
    else if (v == 0) s->fProductionFrame = 3;
  } else if (strcmp(k, "toonTones") == 0) {
    if (s->fMEScene) {
      // Only 1 to 5 is accepted; another value asserts and the old setting stays.
      if (v >= 1 && v <= 5)
        s->fMEScene->fToonTones = i;
      else
        PB_CallAssert_("DEngine/DEDocBlock", __LINE__);
    }
  } else if (gImportingFile) {
    // Divides the chain: the render settings above are taken from imported files too, while the
    // view, guide and editing switches below keep the values of the scene imported into.
    return nullptr;
  } else if (strcmp(k, "useLimits") == 0) s->SetUseLimits(i);
  else if (strcmp(k, "bgPicOn") == 0) gBGPicOn = s->fBGPicture = v != 0;
  else if (strcmp(k, "displayMeasurements") == 0) s->fMeasuringMode = v > 0 ? 1 : 0;
  else if (strcmp(k, "headGuides") == 0) gHeadGuides = i;
  else if (strcmp(k, "horizon") == 0) gHorizon = i;
  else if (strcmp(k, "vanishingLines") == 0) gVanishingLines = i;
  else if (strcmp(k, "drawBackfacing") == 0) s->fDrawBackfacing = (v & 0xFF) != 0;
  else if (strcmp(k, "hipShoulder") == 0) gHipShoulder = i;
  else if (strcmp(k, "handLockOn") == 0) s->fHandLock = (v & 0xFF) != 0;
  else if (strcmp(k, "groundDisplay") == 0) {
    // The state lives in the global, the scene and the GROUND actor, and all three are set
    // together. The global keeps the number as read, the other two only whether it is zero.
    gGround = i;
    s->fGroundDisplay = v != 0;
    if (DEActor3D* g = s->GetActorByInternalName("GROUND")) g->SetOnOff(v != 0, false, false);
  } else if (strcmp(k, "depthCue") == 0) gDepthCue = v != 0;
  else if (strcmp(k, "loopInterpolation") == 0) gLoopInterp = s->fLoopInterpolation = (v & 0xFF) != 0;
  else if (strcmp(k, "boxesAlways") == 0) gBoxesAlways = v != 0;
  else if (strcmp(k, "quatInterpolation") == 0) gQuaternionOn = i;
  else if (strcmp(k, "doBalance") == 0) gDoBalance = (v & 0xFF) != 0;
  else if (strcmp(k, "fastTracking") == 0) gFastTracking = s->fFastTracking = v != 0;
  else if (strcmp(k, "groundShadows") == 0) gGroundShadows = v != 0;
  else if (strcmp(k, "bendBodies") == 0) gBendParts = (v & 0xFF) != 0;
  else if (strcmp(k, "categories") == 0) s->fCategoryCount = v < 0 ? 0 : v;
  return nullptr;
}

void* Doc_float(BFile* f, DEParser* parser, char* k, char*, void*) {
  float v = 0.0f;
  // A value that is no finite number would be saved as a word the reader
  // takes for no number: it is refused and the scene keeps its setting.
  if (!DEReadFiniteFloat(f, k, &v) || !parser->Scene()) return nullptr;
  if (strcmp(k, "aoBias") == 0) parser->Scene()->fAOBias = v;
  else parser->Scene()->fAODistance = v;
  return nullptr;
}

// A component times 65535, truncated. The writer gives six digits, which
// can land a hair below the step it came from; within that hair the value
// counts as the step, so a colour reads back as it was written.
uint16_t ToShort(float v) {
  // The smallest step shows the need: 1 / 65535 is written as 1.5259e-05, which times 65535 gives
  // about 0.9999986 and would truncate to 0. Adding 0.05 makes it 1.05, so 1 comes back. Six
  // digits err by at most about 0.033 of a step, less than the 0.05 added.
  const double x = static_cast<double>(v) * 65535.0 + 0.05;
  // Written as a negated test so that NaN gives 0 along with negative values. The upper limit
  // keeps the conversion in range: 1.0 gives 65535.05 and is returned as 65535.
  if (!(x > 0.0)) return 0;
  return x >= 65535.0 ? 65535 : static_cast<uint16_t>(x);
}

void* Doc_color(BFile* f, DEParser* parser, char* k, char*, void*) {
  float c[3];
  // All three components must be read before anything is stored, so a broken line can't leave a
  // half-changed colour.
  if (!f->getfloat(&c[0]) || !f->getfloat(&c[1]) || !f->getfloat(&c[2])) return nullptr;
  uint16_t* out = nullptr;
  if (strcmp(k, "bgColor") == 0) {
    // The background colour belongs to a scene, the current one if there is one, else the
    // parser's. The other two colours are process-wide.
    DEScene* s = DEScene::msCurrentScene ? DEScene::msCurrentScene : parser->Scene();
    if (s) out = s->fBackgroundColor;
  } else {
    out = strcmp(k, "fgColor") == 0 ? gForegroundColor : gShadowColor;
  }
  if (out)
    for (int i = 0; i < 3; ++i) out[i] = ToShort(c[i]);
  return nullptr;
}

void* Doc_category(BFile* f, DEParser* parser, char*, char*, void*) {
  long id = 0, a = 0, b = 0, c = 0;
  char name[64];
  if (!f->getlong(&id) || !DEReadWordInto(f, name, sizeof name) || !f->getlong(&a) || !f->getlong(&b) || !f->getlong(&c))
    return nullptr;
  // A category with id 0 is read to its end but not added.
  if (parser->Scene() && id != 0)
    parser->Scene()->AddCategory(name, static_cast<int>(a), static_cast<int>(b), static_cast<int>(c), static_cast<int>(id));
  return nullptr;
}

void* Doc_backgroundFile(BFile* f, DEParser* parser, char*, char*, void*) {
  const std::string name = RestOfLine(f);
  if (parser->Scene()) parser->Scene()->fBackgroundFileName = name.c_str();
  return nullptr;
}

// The flag follows the path, so an empty path switches the script off even when arguments are
// given.
void SetStartupScript(DEScene* s, const std::string& path, const std::string& args) {
  s->fStartupScriptPath = path.c_str();
  s->fStartupScriptArgs = args.c_str();
  s->fHasStartupScript = !path.empty();
}

void* Doc_python(BFile* f, DEParser* parser, char* k, char*, void*) {
  DEScene* s = parser->Scene();
  // This form has two numbers before the path. They are read only to get past them, and the rest
  // of the line is then all path, with no arguments.
  if (strcmp(k, "pythonStartupScript") == 0) {
    long a = 0, b = 0;
    if (!f->getlong(&a) || !f->getlong(&b)) return nullptr;
  }
  // The quotes are kept because they mark where the path ends.
  std::string text = RestOfLine(f, false);
  if (text.size() > 1023) text.resize(1023);
  // An empty pair of quotes means no script is named, and the scene keeps the one it has.
  if (!s || text == "\"\"") return nullptr;
  if (strcmp(k, "pythonStartupScript") == 0) {
    SetStartupScript(s, text, "");
    return nullptr;
  }
  std::string path, args;
  // A quoted path may hold blanks: for "a b.py" -x 1 the closing quote is at index 7, so the path
  // is the 6 characters from index 1 and the arguments become -x 1. Without a closing quote the
  // line is ignored.
  if (!text.empty() && text[0] == '"') {
    const size_t close = text.find('"', 1);
    if (close == std::string::npos) return nullptr;
    path = text.substr(1, close - 1);
    args = text.substr(close + 1);
    while (!args.empty() && (args[0] == ' ' || args[0] == '\t')) args.erase(0, 1);
  } else {
    // An unquoted path ends at the first blank, so run.py fast gives run.py and fast. With no
    // blank the whole text is the path.
    const size_t blank = text.find(' ');
    path = text.substr(0, blank);
    if (blank != std::string::npos) args = text.substr(blank + 1);
  }
  SetStartupScript(s, path, args);
  return nullptr;
}

// ---- animation sets ----

// The actor an entry names: the actor of that name in the file being read,
// else the scene's actor of exactly that name, else one whose name differs
// only in its figure number. Two figures of one kind have parts of the same
// name apart from that number, so a looser match first would bind the entry
// of one figure's part to the other figure's.
DEActor3D* EntryActor(DEParser* parser, const std::string& name) {
  // The file's own items are tried first, then the scene with exact names before looser ones.
  DEScene* scene = parser->Scene();
  if (!scene) return nullptr;
  if (DEActor3D* a = DE_FindAnyNamedActorItem(scene, name.c_str())) return a;
  return scene->GetActorByInternalNameExactFirst(name.c_str());
}

void* Set_actor(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  // An actor entry is one line: first frame, last frame and actor name. A parm entry has the
  // channel name on a further line.
  long first = 0, last = 0;
  if (!f->getlong(&first) || !f->getlong(&last)) return nullptr;
  const std::string actorName = RestOfLine(f);
  std::string channelName;
  // Read before the actor is looked up, because otherwise the channel name of an unknown actor
  // would be left for the parser to take as a keyword.
  if (strcmp(keyword, "parm") == 0) channelName = RestOfLine(f);
  // Sets_animSet puts the set being filled here; it is null when there was no scene to hold one.
  DEAnimSet* set = static_cast<DEAnimSet*>(parser->Data());
  DEActor3D* a = EntryActor(parser, actorName);
  if (!set || !a) return nullptr;
  if (strcmp(keyword, "parm") == 0) {
    // A channel the actor doesn't have is skipped, and the rest of the set still loads.
    if (DEParm* p = a->FindParmByInternalName(channelName.c_str()))
      set->AddObjectRange(p, static_cast<int>(first), static_cast<int>(last));
  } else {
    set->AddObjectRange(a, static_cast<int>(first), static_cast<int>(last));
  }
  return nullptr;
}

void* Set_attrib(BFile* f, DEParser* parser, char*, char*, void*) {
  // Name and value stand on separate lines, and each is cut to 1023 characters.
  std::string name = RestOfLine(f);
  std::string value = RestOfLine(f);
  if (name.size() > 1023) name.resize(1023);
  if (value.size() > 1023) value.resize(1023);
  if (DEAnimSet* set = static_cast<DEAnimSet*>(parser->Data())) set->AddAttribute(name.c_str(), value.c_str());
  return nullptr;
}

void* Sets_animSet(BFile* f, DEParser* parser, char*, char* name, void* existing) {
  DEScene* scene = parser->Scene();
  const char* setName = name ? name : "";
  DEAnimSet* set = static_cast<DEAnimSet*>(existing);
  // A set handed in by the parser is filled further; otherwise one of the same name is reused and
  // a new one is made only when none exists. Reading the same name twice therefore adds to one
  // set.
  if (!set && scene) {
    int index = scene->GetAnimSetIndexByName(setName);
    if (index < 0) index = scene->CreateAnimSet(setName);
    set = scene->AnimSetAt(index);
  }
  DEParser sub;
  sub.SetScene(scene);
  sub.SetItemName(*setName ? setName : "animSetWithNoName");
  sub.SetData(set);
  sub.AddCommand("actor", Set_actor, false);
  sub.AddCommand("parm", Set_actor, false);
  sub.AddCommand("attrib", Set_attrib, false);
  // Parsed even when set is null, so that the block is consumed; the entry handlers then drop what
  // they read.
  sub.ParseAsciiStream(f);
  return set;
}

void* Doc_animSets(BFile* f, DEParser* parser, char*, char*, void*) {
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.AddCommand("animSet", Sets_animSet, true);
  sub.ParseAsciiStream(f);
  // The first set becomes current once the whole block is read, whichever set was filled last.
  if (parser->Scene()) parser->Scene()->SetCurAnimSetByIndex(0);
  return nullptr;
}

}  // namespace

// Reads the block with a parser of its own, so these keywords count only inside it. Several
// keywords share one handler, which tells them apart by comparing the keyword; the strings here
// must match those comparisons exactly.
void* varnikDocCmd_docBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  DEParser sub;
  sub.SetScene(parser->Scene());
  for (const char* k : {"addActor", "addCamera", "addLight"}) sub.AddCommand(k, Doc_addActor, false);
  sub.AddCommand("rootActor", Doc_rootActor, false);
  sub.AddCommand("useCamera", Doc_useCamera, false);
  sub.AddCommand("pickActor", Doc_pickActor, false);
  for (const auto& s : kCameraSlots) sub.AddCommand(s.keyword, Doc_cameraSlot, false);
  sub.AddCommand("displayMode", Doc_displayMode, false);
  for (const char* k : {"dimensions", "screenPlace"}) sub.AddCommand(k, Doc_twoInts, false);
  for (const char* k : {"paperTexture", "toonTones", "useLimits", "headGuides", "horizon", "vanishingLines",
                        "drawBackfacing", "hipShoulder", "groundDisplay", "depthCue", "boxesAlways", "bgPicOn",
                        "loopInterpolation", "doBalance", "quatInterpolation", "groundShadows", "bendBodies",
                        "handLockOn", "categories", "fastTracking", "displayMeasurements", "aoSamples", "aoAndIDL",
                        "productionFrame"})
    sub.AddCommand(k, Doc_int, false);
  for (const char* k : {"aoBias", "aoDist"}) sub.AddCommand(k, Doc_float, false);
  sub.AddCommand("backgroundFile", Doc_backgroundFile, false);
  for (const char* k : {"bgColor", "fgColor", "shadowColor"}) sub.AddCommand(k, Doc_color, false);
  sub.AddCommand("category", Doc_category, false);
  sub.AddCommand("animSets", Doc_animSets, false);
  for (const char* k : kPortKeywords) sub.AddCommand(k, Doc_port, false);
  for (const char* k : {"pythonStartupScript", "pythonStartupScriptEx"}) sub.AddCommand(k, Doc_python, false);
  sub.ParseAsciiStream(file);
  return nullptr;
}

// Writes the lines the handlers above read back, so keywords, number order and line order have to
// stay in step with them. Returns -1 without a file or when the script line can't be written, else
// 0.
int DEScene::WriteDocBlock(BFile* file) {
  if (!file) return -1;
  file->printf("\ndoc\n\t{\n");
  file->printf("\tdimensions %ld %ld\n", static_cast<long>(fViewRight), static_cast<long>(fViewBottom));
  long x = 0, y = 0;
  GetCurScreenPos(&x, &y);
  file->printf("\tscreenPlace %ld %ld\n", x, y);
  DEWriteDisplayStyle(file, fDisplayStyle);
  // The actor may have been switched on or off since the global was last set, so its state is
  // taken before groundDisplay is written.
  if (DEActor3D* ground = GetActorByInternalName("GROUND")) gGround = ground->GetOnOff() ? 1 : 0;
  file->printf("\n\tuseLimits\t\t%ld \n", static_cast<long>(gUseLimits));
  file->printf("\theadGuides\t\t%ld \n", static_cast<long>(gHeadGuides));
  file->printf("\thorizon\t\t%ld \n", static_cast<long>(gHorizon));
  file->printf("\tvanishingLines\t%ld \n", static_cast<long>(gVanishingLines));
  file->printf("\tdrawBackfacing\t%ld \n", fDrawBackfacing ? 1L : 0L);
  file->printf("\thipShoulder\t\t%ld \n", static_cast<long>(gHipShoulder));
  file->printf("\tgroundDisplay \t%ld \n", static_cast<long>(gGround));
  file->printf("\tdepthCue\t\t%ld \n", gDepthCue ? 1L : 0L);
  file->printf("\tboxesAlways\t\t%ld \n", gBoxesAlways ? 1L : 0L);
  file->printf("\tbgPicOn\t\t%ld \n", gBGPicOn ? 1L : 0L);
  file->printf("\thandLockOn\t%ld \n", fHandLock ? 1L : 0L);
  file->printf("\tloopInterpolation\t\t%ld \n", fLoopInterpolation ? 1L : 0L);
  file->printf("\tquatInterpolation\t\t%ld \n", static_cast<long>(gQuaternionOn));
  file->printf("\tdoBalance\t\t%ld \n", gDoBalance ? 1L : 0L);
  file->printf("\tfastTracking\t\t%ld \n", gFastTracking ? 1L : 0L);
  file->printf("\tgroundShadows\t\t%ld \n", gGroundShadows ? 1L : 0L);
  file->printf("\tbendBodies\t\t%ld \n", gBendParts ? 1L : 0L);
  // Turns 16 bits into a fraction from 0 to 1; ToShort reverses it on reading.
  auto c = [](uint16_t v) { return static_cast<double>(static_cast<float>(v) / 65535.0f); };
  file->printf("\tfgColor\t\t%g %g %g \n", c(gForegroundColor[0]), c(gForegroundColor[1]), c(gForegroundColor[2]));
  file->printf("\tbgColor\t\t%g %g %g \n", c(fBackgroundColor[0]), c(fBackgroundColor[1]), c(fBackgroundColor[2]));
  file->printf("\tshadowColor\t\t%g %g %g \n", c(gShadowColor[0]), c(gShadowColor[1]), c(gShadowColor[2]));
  file->printf("\tcategories\t\t%ld \n", NumCategories());
  for (long i = 0; i < NumCategories(); ++i) {
    const keyCategory& k = CategoryAt(i);
    std::string name = DEWriteSafeText(k.name.c_str());
    // The name is written between quotes, so a quote inside it would end it early: my "key" is
    // saved as my 'key'.
    for (char& ch : name)
      if (ch == '"') ch = '\'';
    file->printf("\tcategory\t\t%d \"%s\" %d %d %d \n", k.id, name.c_str(), k.red, k.green, k.blue);
  }
  file->printf("\tpaperTexture %ld\n", static_cast<long>(fPaperTexture));
  file->printf("\tdisplayMeasurements\t\t%ld \n", fMeasuringMode != 0 ? 1L : 0L);
  if (fMEScene) {
    // The same range as the reader's; a value outside it asserts and no line is written.
    if (fMEScene->fToonTones >= 1 && fMEScene->fToonTones <= 5)
      file->printf("\ttoonTones %ld\n", static_cast<long>(fMEScene->fToonTones));
    else
      PB_CallAssert_("DEngine/DEDocBlock", __LINE__);
  }
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    // A save of the selection alone leaves out actors that aren't selected.
    if (!a || ((gIOFlags & kIOSelectedOnly) && !a->InSelection())) continue;
    // Joint zone actors and those with object ids 185 to 188 get no line at all.
    if (a->IsA(kJointZoneActorKind) || (a->ObjectID() >= 185 && a->ObjectID() <= 188)) continue;
    const std::string name = DEWriteSafeText(a->GetInternalName());
    // Cameras and lights are written even when they belong to a figure. Any other actor is left
    // out only if one of the scene's figures really holds it, so one that points to a figure
    // outside the scene is still saved.
    if (a->IsA(kCamera))
      file->printf("\taddCamera %s\n", name.c_str());
    else if (a->IsA(kLight))
      file->printf("\taddLight %s\n", name.c_str());
    else if (!(a->Figure() && InAnyFigure(this, a)))
      file->printf("\taddActor %s\n", name.c_str());
  }
  // Unset entries get no line, and on reading the scene keeps whatever it has there.
  auto slot = [file](const char* keyword, DEActor3D* a) {
    if (a) file->printf("\t%s %s\n", keyword, DEWriteSafeText(a->GetInternalName()).c_str());
  };
  slot("rootActor", fUniverseActor);
  for (const auto& s : kCameraSlots) slot(s.keyword, fStandardCams[s.slot]);
  slot("useCamera", fCurrentCamera);
  // Has to follow useCamera, whose handler selects the camera: in the other order the saved
  // selection would be lost on reading.
  slot("pickActor", gSelectedActor);
  for (int i = 0; i < kNumPorts - 1; ++i)
    if (DECamera* cam = LayoutPort(i)->Camera())
      file->printf("\t%s %s\n", kPortKeywords[i], DEWriteSafeText(cam->GetInternalName()).c_str());
  file->printf("\taoSamples %d\n", fAOSamples);
  file->printf("\taoDist %f\n", static_cast<double>(fAODistance));
  file->printf("\taoBias %f\n", static_cast<double>(fAOBias));
  file->printf("\taoAndIDL %d\n", fAOAndIDL ? 1 : 0);
  // Writes fields 1, 2 and 3 as 2, 1 and 0, the reverse of Doc_int. Other values are not saved.
  if (fProductionFrame >= 1 && fProductionFrame <= 3) file->printf("\tproductionFrame %d\n", 3 - fProductionFrame);
  if (!fBackgroundFileName.empty())
    file->printf("\tbackgroundFile %s\n \n", DEWriteSafeText(fBackgroundFileName.c_str()).c_str());
  // A failure here only raises the save flag, and the rest of the block is still written.
  if (WriteAnimSets(file) != 0) gSaveDiskProblem = 1;
  // The Ex form is used whether or not there are arguments, because it alone keeps path and
  // arguments apart.
  if (fHasStartupScript) {
    std::string path = DEWriteSafeText(fStartupScriptPath.c_str());
    // The reader ends the path at the next quote, so quotes within it become apostrophes. The
    // arguments run to the end of the line and keep theirs.
    for (char& ch : path)
      if (ch == '"') ch = '\'';
    if (!file->printf("\tpythonStartupScriptEx \"%s\" %s\n", path.c_str(),
                      DEWriteSafeText(fStartupScriptArgs.c_str()).c_str()))
      return -1;
  }
  file->printf("\t}\n");
  return 0;
}
