// Small document keywords and the vertex, matrix, weight-map and timeline
// blocks of a scene document.
#include "DEDocCommands.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "BFile.h"
#include "BPath.h"
#include "BString.h"
#include "ColorConversion.h"
#include "DEActor3D.h"
#include "DEChannelsBlock.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEMovie.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneReader.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "MAT.h"
#include "MEM.h"

float gThighLength = 0.0f;
float gFeetDistance = 0.0f;
float gHipHeight = 0.0f;

namespace {

// Largest weight map a file may declare; more is taken as damage.
constexpr long kMaxMapValues = 50000000;

void* Map_count(BFile* f, DEParser* parser, char*, char*, void*) {
  long n = 0;
  if (!f->getlong(&n)) return nullptr;
  DEWeightMap* map = static_cast<DEWeightMap*>(parser->Data());
  // The count is checked before memory is sized for it.
  if (!map || n < 0 || n > kMaxMapValues) {
    DESceneReadWarning("A weight map declares an impossible number of values:", parser->ItemName().c_str());
    return nullptr;
  }
  // Values the block does not list keep what they were: a map read again
  // under the same name (or after its "v" lines) is not wiped by its count.
  // Memory that cannot be had ends the read as every other allocation
  // failure of the reader does, the map left as it was.
  try {
    map->Allocate(n, 0.0f);
  } catch (const std::bad_alloc&) {
    gMemAllocFailed = 1;
  }
  return nullptr;
}

void* Map_v(BFile* f, DEParser* parser, char*, char*, void*) {
  long i = 0;
  float w = 0.0f;
  if (!f->getlong(&i) || !f->getfloat(&w)) return nullptr;
  // A weight past the float range would bend its vertex to infinity and be
  // saved as a word the reader takes for no number: it is refused, told,
  // and the value stays as it was.
  if (!std::isfinite(w)) {
    DEWarnValue(f, "v", "gives a weight that is no finite number; the value is not taken");
    return nullptr;
  }
  DEWeightMap* map = static_cast<DEWeightMap*>(parser->Data());
  if (map && i >= 0 && i < map->NumValues()) map->Values()[i] = w;
  return nullptr;
}

float* VertexItem(DEParser* parser) { return static_cast<float*>(parser->Data()); }

void* Vertex_component(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float v = 0.0f;
  if (!f->getfloat(&v)) return nullptr;
  float* p = VertexItem(parser);
  const int axis = keyword[0] - 'x';
  if (axis < 0 || axis > 2) return nullptr;
  if (strcmp(keyword + 1, "Add") == 0)
    p[axis] += v;
  else if (strcmp(keyword + 1, "Mult") == 0)
    p[axis] *= v;
  else
    p[axis] = v;
  return nullptr;
}

void* Vertex_xyz(BFile* f, DEParser* parser, char*, char*, void*) {
  float v[3];
  if (!f->getfloat(&v[0]) || !f->getfloat(&v[1]) || !f->getfloat(&v[2])) return nullptr;
  memcpy(VertexItem(parser), v, sizeof v);
  return nullptr;
}

void CopyGeomVertex(float* p, GEOM* geom, long index) {
  if (!geom || index < 0 || index >= geom->numbVerts || !geom->verts) return;
  p[0] = geom->verts[index].x;
  p[1] = geom->verts[index].y;
  p[2] = geom->verts[index].z;
}

void* Vertex_ghVert(BFile* f, DEParser* parser, char*, char*, void*) {
  long type = 0, index = 0;
  char name[128];
  if (!f->getlong(&type) || !DEReadWordInto(f, name, sizeof name) || !f->getlong(&index)) return nullptr;
  if (!gGeomHandler) return nullptr;
  GEOM* geom = gGeomHandler->FindGeomByNameAndType(name, type, 0, false, false, nullptr, gDefaultVolumeRefNum,
                                                   gDefaultDirID);
  CopyGeomVertex(VertexItem(parser), geom, index);
  return nullptr;
}

void* Vertex_fileVert(BFile* f, DEParser* parser, char*, char*, void*) {
  long volume = 0, folder = 0, index = 0;
  // Room for any name the system can open, and a part name as long: cut
  // shorter, either could name another mesh, whose vertex would be taken.
  char path[PATH_MAX + 8], name[PATH_MAX + 8];
  if (!f->getlong(&volume) || !f->getlong(&folder)) return nullptr;
  DEReadLineInto(f, path, sizeof path, true);
  if (!f->getlong(&index)) return nullptr;
  DEReadLineInto(f, name, sizeof name, true);
  if (!gGeomHandler) return nullptr;
  GEOM* geom = gGeomHandler->FindGeomByNameAndType(name, 0, 0, false, false, path,
                                                   volume ? volume : gDefaultVolumeRefNum,
                                                   folder ? folder : gDefaultDirID);
  CopyGeomVertex(VertexItem(parser), geom, index);
  return nullptr;
}

typedef float Matrix[4][4];
Matrix& MatrixItem(DEParser* parser) { return *static_cast<Matrix*>(parser->Data()); }

void ConcatOnRight(DEParser* parser, float t[4][4]) {
  float out[4][4];
  MAT_Concat4x4(MatrixItem(parser), t, out);
  memcpy(MatrixItem(parser), out, sizeof out);
}

void* Matrix_three(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float v[3];
  if (!f->getfloat(&v[0]) || !f->getfloat(&v[1]) || !f->getfloat(&v[2])) return nullptr;
  float t[4][4];
  if (strcmp(keyword, "scale") == 0)
    MAT_Scale(t, v[0], v[1], v[2]);
  else
    MAT_Translate(t, v[0], v[1], v[2]);
  ConcatOnRight(parser, t);
  return nullptr;
}

void* Matrix_rotate(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float degrees = 0.0f;
  if (!f->getfloat(&degrees)) return nullptr;
  float t[4][4];
  MAT_Rotate(keyword[6] - 'X' + 'x', t, degrees * 0.017453292f);
  ConcatOnRight(parser, t);
  return nullptr;
}

void* Matrix_raw(BFile* f, DEParser* parser, char*, char*, void*) {
  float m[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!f->getfloat(&m[r][c])) return nullptr;
  memcpy(MatrixItem(parser), m, sizeof m);
  return nullptr;
}

void* Matrix_identity(BFile* f, DEParser* parser, char*, char*, void*) {
  float unused = 0.0f;
  if (f->getfloat(&unused)) MAT_Identity(MatrixItem(parser));
  return nullptr;
}

bool ReadTrueFalse(BFile* f, bool* out) {
  char word[128];
  if (!DEReadWordInto(f, word, sizeof word)) return false;
  *out = strcmp(word, "true") == 0;
  return true;
}

}  // namespace

// The timeline's settings, read from a "movieInfo" block.
struct DEMovieInfoReader {
  static DEMovie* Movie() { return gMovie; }

  static void* Int(BFile* f, DEParser*, char* k, char*, void*) {
    long v = 0;
    if (!f->getlong(&v)) return nullptr;
    DEMovie* m = Movie();
    if (!m) return nullptr;
    const int32_t i = static_cast<int32_t>(v);
    if (strcmp(k, "numFrames") == 0) {
      if (i > 0 && i < 10000000) m->SetNumbFrames(gImportingFile ? std::max(i, m->GetNumbFrames()) : i);
      return nullptr;
    }
    if (gImportingFile) return nullptr;
    if (strcmp(k, "loopStart") == 0) m->SetLoopStart(i);
    else if (strcmp(k, "loopEnd") == 0) m->SetLoopEnd(i);
    else if (strcmp(k, "currentFrame") == 0) m->SetCurrentFrame(static_cast<float>(i), false, false, false);
    else if (strcmp(k, "realTimeMode") == 0) m->fRealTimeMode = i != 0;
    else if (strcmp(k, "loopMode") == 0) m->fLoopMode = i != 0;
    else if (strcmp(k, "framesPerSec") == 0) m->fFramesPerSecond = i;
    else if (strcmp(k, "outputWidth") == 0) m->fOutputWidth = i;
    else if (strcmp(k, "outputHeight") == 0) m->fOutputHeight = i;
    else if (strcmp(k, "outputFramesPerSec") == 0) m->fOutputFramesPerSecond = i;
    else if (strcmp(k, "outputStartFrame") == 0) m->fOutputStartFrame = i;
    else if (strcmp(k, "outputEndFrame") == 0) m->fOutputEndFrame = i;
    else if (strcmp(k, "renderStyle") == 0) m->fRenderStyle = i;
    else if (strcmp(k, "outputType") == 0) m->fOutputType = v;
    else if (strcmp(k, "useCustomFramesPerSec") == 0) m->fUseCustomFramesPerSec = static_cast<unsigned char>(v & 0xFF);
    else if (strcmp(k, "bgMovieOn") == 0) m->fBackgroundMovieOn = i == 1;
    return nullptr;
  }
  static void* Real(BFile* f, DEParser*, char* k, char*, void*) {
    float v = 0.0f;
    // A scale or amount past the float range would size the output from
    // infinity and be saved as a word the reader takes for no number: it is
    // refused, told, and the value kept.
    if (!DEReadFiniteFloat(f, k, &v) || !Movie()) return nullptr;
    if (strcmp(k, "mBlurAmount") == 0) Movie()->fMotionBlurAmount = v;
    else if (strcmp(k, "res") == 0 && !gImportingFile) Movie()->fResolutionScale = v;
    return nullptr;
  }
  static void* Flag(BFile* f, DEParser*, char* k, char*, void*) {
    bool on = false;
    if (!ReadTrueFalse(f, &on) || !Movie()) return nullptr;
    if (strcmp(k, "antiAlias") == 0) Movie()->fAntiAlias = on;
    else Movie()->fMotionBlur = on;
    return nullptr;
  }
  static void* Name(BFile* f, DEParser*, char*, char*, void*) {
    char name[256];
    DEReadLineInto(f, name, sizeof name, true);
    if (Movie() && !gImportingFile) {
      strncpy(Movie()->fMovieName, name, sizeof Movie()->fMovieName - 1);
      Movie()->fMovieName[sizeof Movie()->fMovieName - 1] = '\0';
    }
    return nullptr;
  }
  // Background movies come from the background tree, and sound tracks are
  // not played by this program; the sound track's file is kept by name, so
  // that the scene goes on naming it (to the scene's users and in a save).
  static void* FileAndTwo(BFile* f, DEParser*, char* k, char*, void*) {
    char path[1024];
    long a = 0, b = 0;
    DEReadLineInto(f, path, sizeof path, true);
    const bool both = f->getlong(&a) && f->getlong(&b);
    if (strcmp(k, "soundFile") != 0 || !both || !*path || !Movie() || gImportingFile || (gIOFlags & kIONoSoundFile))
      return nullptr;
    // A legacy colon-separated path is taken in its slash-separated form;
    // a path with slashes (or backslashes) is one already, colons and all.
    const bool legacy = strchr(path, ':') && !strchr(path, '/') && !strchr(path, '\\');
    Movie()->SetSoundFileName(legacy ? BPath(path, BPath::kMacPath).GetFullPath() : path);
    return nullptr;
  }
  static void* Skip(BFile* f, DEParser*, char* k, char*, void*) {
    long a = 0;
    f->getlong(&a);
    if (strcmp(k, "soundStartEnd") == 0) f->getlong(&a);
    return nullptr;
  }

  static DEFlashExportParms* Flash(DEParser* p) { return static_cast<DEFlashExportParms*>(p->Data()); }
  static int sColorIndex;
  static void* FlashInt(BFile* f, DEParser* p, char* k, char*, void*) {
    long v = 0;
    if (!f->getlong(&v) || !Flash(p)) return nullptr;
    if (strcmp(k, "numColors") == 0) {
      if (v >= 0 && v <= DEFlashExportParms::kMaxColors) Flash(p)->numColors = static_cast<int32_t>(v);
    } else {
      Flash(p)->quantFrame = static_cast<int32_t>(v);
    }
    return nullptr;
  }
  static void* FlashFlag(BFile* f, DEParser* p, char* k, char*, void*) {
    bool on = false;
    if (!ReadTrueFalse(f, &on) || !Flash(p)) return nullptr;
    DEFlashExportParms* x = Flash(p);
    if (strcmp(k, "customColors") == 0) x->customColors = on;
    else if (strcmp(k, "overlapColors") == 0) x->overlapColors = on;
    else if (strcmp(k, "outerLines") == 0) x->outerLines = on;
    else if (strcmp(k, "innerLines") == 0) x->innerLines = on;
    else if (strcmp(k, "autoPlay") == 0) x->autoPlay = on;
    return nullptr;
  }
  static void* FlashColor(BFile* f, DEParser* p, char*, char*, void*) {
    float r = 0, g = 0, b = 0;
    if (!f->getfloat(&r) || !f->getfloat(&g) || !f->getfloat(&b) || !Flash(p)) return nullptr;
    DEFlashExportParms* x = Flash(p);
    x->defaultColors = 0;
    // Only indexes inside the colour table and the declared count are set.
    if (sColorIndex >= 0 && sColorIndex < x->numColors && sColorIndex < DEFlashExportParms::kMaxColors) {
      // Components go to the nearest step: the six digits the writer gives
      // a step read back to the same step.
      auto step = [](float c) {
        const long v = std::lround(static_cast<double>(c) * 255.0);
        return static_cast<unsigned>(v < 0 ? 0 : (v > 255 ? 255 : v));
      };
      x->colors[sColorIndex] = step(r) << 16 | step(g) << 8 | step(b);
    }
    ++sColorIndex;
    return nullptr;
  }
  static void* FlashQuant(BFile* f, DEParser* p, char*, char*, void*) {
    char word[128];
    if (!DEReadWordInto(f, word, sizeof word) || !Flash(p)) return nullptr;
    Flash(p)->quantOptions = strcmp(word, "all") == 0 ? 2 : 1;
    return nullptr;
  }
  static void* FlashReal(BFile* f, DEParser* p, char*, char*, void*) {
    float v = 0.0f;
    if (!f->getfloat(&v)) return nullptr;
    // A width past the float range would be saved as a word the reader
    // takes for no number: it is refused, told, and the width kept.
    if (!std::isfinite(v)) {
      DEWarnValue(f, "lineWidth", "is no finite number; the value is not taken");
      return nullptr;
    }
    if (Flash(p)) Flash(p)->lineWidth = v;
    return nullptr;
  }
  static void* FlashBlock(BFile* f, DEParser* parser, char*, char*, void*) {
    DEParser sub;
    sub.SetScene(parser->Scene());
    sub.SetData(Movie() ? &Movie()->fFlashParms : nullptr);
    sColorIndex = 0;
    if (!Movie()) {
      DEParser::IgnoreNextBlock(f);
      return nullptr;
    }
    sub.AddCommand("numColors", FlashInt, false);
    sub.AddCommand("quantFrame", FlashInt, false);
    for (const char* k : {"customColors", "overlapColors", "outerLines", "innerLines", "autoPlay"})
      sub.AddCommand(k, FlashFlag, false);
    sub.AddCommand("color", FlashColor, false);
    sub.AddCommand("quantOptions", FlashQuant, false);
    sub.AddCommand("lineWidth", FlashReal, false);
    sub.ParseAsciiStream(f);
    return nullptr;
  }
};
int DEMovieInfoReader::sColorIndex = 0;

void DEReadWeightMapBlock(BFile* file, DEParser* parser, DEWeightMap* map) {
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName(map ? map->Name().c_str() : "");
  sub.SetData(map);
  sub.AddCommand("numbValues", Map_count, false);
  sub.AddCommand("numbVerts", Map_count, false);
  sub.AddCommand("v", Map_v, false);
  sub.ParseAsciiStream(file);
}

void* varnikDocCmd_geomHandlerOffset(BFile* file, DEParser*, char*, char*, void*) {
  float v[3];
  if (!file->getfloat(&v[0]) || !file->getfloat(&v[1]) || !file->getfloat(&v[2])) return nullptr;
  // Every geometry taken afterwards keeps the offset and saves it with its
  // actor: one past the float range would be saved as a word the reader
  // takes for no number. It is refused, told, and the offset kept.
  if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
    DEWarnValue(file, "setGeomHandlerOffset", "has a coordinate that is not a finite number; the offset is not taken");
    return nullptr;
  }
  memcpy(gGeomHandlerOffset, v, sizeof v);
  return nullptr;
}

void* varnikDocCmd_useResFile(BFile* file, DEParser*, char*, char*, void*) {
  char name[256];
  DEReadLineInto(file, name, sizeof name, true);
  if (!name[0] || strcmp(name, ":scripts:camerasAndLightsAltis") == 0) return nullptr;
  DESceneReadWarning("Resource files are not read by this program:", name);
  return nullptr;
}

void* varnikDocCmd_disableGenitals(BFile* file, DEParser*, char*, char*, void*) {
  long v = 0;
  file->getlong(&v);  // the hiding of body parts is the figure tools' concern
  return nullptr;
}

void* varnikDocCmd_setSkippedChanWarning(BFile* file, DEParser*, char*, char*, void*) {
  long v = 0;
  if (file->getlong(&v)) gSkippedChannel = static_cast<unsigned char>(v & 0xFF);
  return nullptr;
}

void* varnikDocCmd_reposeLength(BFile* file, DEParser*, char* keyword, char*, void*) {
  float v = 0.0f;
  if (!file->getfloat(&v)) return nullptr;
  if (strcmp(keyword, "thighLength") == 0) gThighLength = v;
  else if (strcmp(keyword, "feetDistance") == 0) gFeetDistance = v;
  else gHipHeight = v;
  return nullptr;
}

void* varnikDocCmd_createFullBodyMorph(BFile* file, DEParser* parser, char*, char*, void*) {
  BString name;
  file->readUntilEOLBStr(name, true);
  DEScene* scene = parser->Scene();
  DEFigure* figure = scene ? scene->CurrentFigure() : nullptr;
  if (figure && !name.empty()) figure->CreateFullBodyMorph(name.c_str(), name.c_str(), nullptr);
  return nullptr;
}

void* varnikDocCmd_removeFullBodyMorph(BFile* file, DEParser* parser, char*, char*, void*) {
  BString name;
  file->readUntilEOLBStr(name, true);
  DEScene* scene = parser->Scene();
  DEFigure* figure = scene ? scene->CurrentFigure() : nullptr;
  DEActor3D* root = figure ? figure->RootActor() : nullptr;
  if (!root) return nullptr;
  if (DEParm* p = root->FindParmByInternalName(name.c_str())) root->DeleteParm(p, true);
  return nullptr;
}

void* varnikDocCmd_weightMap(BFile* file, DEParser* parser, char*, char* name, void*) {
  struct Target {
    static void* read(BFile* f, DEParser* p, char*, char* actorName, void*) {
      DEWeightMap* map = static_cast<DEWeightMap*>(p->Data());
      // Every target starts from zeros: the values its sub-block leaves out
      // are the zeros the writer did not list.
      if (map) map->DeleteValues();
      DEReadWeightMapBlock(f, p, map);
      DEScene* scene = p->Scene();
      if (!map || !scene || !actorName) return nullptr;
      // The actor of exactly the name written comes before one that only
      // matches it with another figure's number: looked up by the name
      // alone, a map written for the first figure's part went to the part of
      // that name in the current figure.
      DEActor3D* candidates[4] = {DE_FindAnyNamedActorItem(scene, actorName),
                                  scene->GetActorByExtactInternalName(actorName),
                                  scene->GetActorByInternalName(actorName), scene->GetActorByName(actorName)};
      for (DEActor3D* a : candidates) {
        if (!a || !a->Geom() || a->Geom()->numbVerts != map->NumValues()) continue;
        DEWeightMap* own = a->AddWeightMap(map->Name().c_str());
        if (!own) return nullptr;
        own->Allocate(map->NumValues(), 0.0f);
        if (map->NumValues() > 0) memcpy(own->Values(), map->Values(), sizeof(float) * map->NumValues());
        return nullptr;
      }
      return nullptr;
    }
  };
  DEWeightMap* map = new DEWeightMap(name ? name : "");
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(map);
  sub.AddCommand("target", Target::read, true);
  sub.ParseAsciiStream(file);
  map->Release();
  return nullptr;
}

void* varnikDocCmd_vertexBlock(BFile* file, DEParser* parser, char*, char* name, void* existing) {
  float* vertex = static_cast<float*>(existing);
  if (!vertex) vertex = static_cast<float*>(MEM_Calloc(3, sizeof(float), 0));
  if (!vertex) {
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName((name && *name) ? name : "vertexWithNoName");
  sub.SetData(vertex);
  for (const char* k : {"x", "y", "z", "xAdd", "yAdd", "zAdd", "xMult", "yMult", "zMult"})
    sub.AddCommand(k, Vertex_component, false);
  sub.AddCommand("xyz", Vertex_xyz, false);
  sub.AddCommand("geomHandlerVert", Vertex_ghVert, false);
  sub.AddCommand("geomVertFromFile", Vertex_fileVert, false);
  sub.ParseAsciiStream(file);
  return vertex;
}

void* varnikDocCmd_matrixBlock(BFile* file, DEParser* parser, char*, char* name, void* existing) {
  float(*matrix)[4] = static_cast<float(*)[4]>(existing);
  if (!matrix) matrix = static_cast<float(*)[4]>(MEM_Calloc(16, sizeof(float), 0));
  if (!matrix) {
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  MAT_Identity(matrix);
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName((name && *name) ? name : "matrixWithNoName");
  sub.SetData(matrix);
  sub.AddCommand("scale", Matrix_three, false);
  sub.AddCommand("translate", Matrix_three, false);
  for (const char* k : {"rotateX", "rotateY", "rotateZ"}) sub.AddCommand(k, Matrix_rotate, false);
  sub.AddCommand("raw", Matrix_raw, false);
  sub.AddCommand("identity", Matrix_identity, false);
  sub.ParseAsciiStream(file);
  return matrix;
}

void* varnikDocCmd_movieInfoBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  DEParser sub;
  sub.SetScene(parser->Scene());
  for (const char* k : {"numFrames", "loopStart", "loopEnd", "currentFrame", "realTimeMode", "loopMode",
                        "framesPerSec", "outputWidth", "outputHeight", "outputFramesPerSec", "outputStartFrame",
                        "outputEndFrame", "renderStyle", "outputType", "useCustomFramesPerSec", "bgMovieOn"})
    sub.AddCommand(k, DEMovieInfoReader::Int, false);
  sub.AddCommand("endFrame", DEMovieInfoReader::Skip, false);
  sub.AddCommand("res", DEMovieInfoReader::Real, false);
  sub.AddCommand("mBlurAmount", DEMovieInfoReader::Real, false);
  sub.AddCommand("movieName", DEMovieInfoReader::Name, false);
  sub.AddCommand("movieFile", DEMovieInfoReader::FileAndTwo, false);
  sub.AddCommand("soundFile", DEMovieInfoReader::FileAndTwo, false);
  sub.AddCommand("soundMute", DEMovieInfoReader::Skip, false);
  sub.AddCommand("soundStartEnd", DEMovieInfoReader::Skip, false);
  sub.AddCommand("antiAlias", DEMovieInfoReader::Flag, false);
  sub.AddCommand("motionBlur", DEMovieInfoReader::Flag, false);
  sub.AddCommand("flashInfo", DEMovieInfoReader::FlashBlock, false);
  sub.ParseAsciiStream(file);
  return nullptr;
}
