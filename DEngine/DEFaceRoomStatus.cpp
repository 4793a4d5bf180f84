/*
 * Writes the face-shaping state as nested text blocks and reads them back into one process-wide
 * object. Reading goes down through child parsers, one per block, that hand on the scene and the
 * status pointer, so the keyword handlers all fill the same object. What the handlers cannot get
 * from the parser, namely the current view and the next free array entries, sits in the file-wide
 * sState, which a block handler sets before its children are read. Counts have to come before the
 * entries they announce, and the writer keeps that order.
 */
#include "DEFaceRoomStatus.h"

#include <string>

#include "BFile.h"
#include "DEParser.h"

// Built on the first call, with its defaults set by the constructor, and shared by all callers;
// callers must not delete it.
DEFaceRoomStatus* DEFaceRoomStatus::Inst() {
  static DEFaceRoomStatus status;
  return &status;
}

// readFromFile is left as it is too, so a reset does not hide that a block was read earlier.
void DEFaceRoomStatus::Init() {
  weights.Free();
  caricatureFactor = 1.0f;
  textureType = 0;
  scaleX = scaleZ = 1.0f;
  for (int v = 0; v < 2; ++v) {
    loaded[v] = flipped[v] = 0;
    file[v].clear();
    for (float& c : cropRect[v]) c = 0.0f;
    for (int k = 0; k < 3; ++k) rotations[v][k] = rotationsOffset[v][k] = 0.0f;
  }
  textureFile.clear();
  warped = warpedSpare = 0;
}

namespace {

// A file name on a quoted line stays one quoted word on one line.
std::string QuoteSafe(const BString& text) {
  // Each offending character becomes one space, so the length stays the same: a"b.jpg is written
  // as a b.jpg.
  std::string s = text.c_str();
  for (char& c : s)
    if (c == '"' || c == '\n' || c == '\r') c = ' ';
  return s;
}

// v picks both the block's keyword and the index into the per-view arrays, so it must be 0 or 1.
void WriteView(BFile* file, const DEFaceRoomStatus& s, int v) {
  file->printf(v == 0 ? "\t\t\tfrontImage\n\t\t\t\t{\n" : "\t\t\tsideImage\n\t\t\t\t{\n");
  file->printf("\t\t\t\tloaded %d\n", s.loaded[v]);
  file->printf("\t\t\t\tfile \"%s\"\n", QuoteSafe(s.file[v]).c_str());
  file->printf("\t\t\t\tflipped %d\n", s.flipped[v]);
  file->printf("\t\t\t\tcropRect %f %f %f %f\n", s.cropRect[v][0], s.cropRect[v][1], s.cropRect[v][2],
               s.cropRect[v][3]);
  const fm_Array<fm_FeaturePoint>& fps = s.featurePoints[v];
  // The count goes out before the points because the reader sizes its array from it and drops
  // points that find no room.
  file->printf("\t\t\t\tnumFeaturePoints %d\n", fps.Count());
  file->printf("\t\t\t\tfeaturePoints\n\t\t\t\t\t{\n");
  for (int32_t i = 0; i < fps.Count(); ++i)
    file->printf("\t\t\t\t\tfp %d %f %f\n", fps.Items()[i].id, fps.Items()[i].x, fps.Items()[i].y);
  file->printf("\t\t\t\t\t}\n");
  file->printf("\t\t\t\trotations %f %f %f\n", s.rotations[v][0], s.rotations[v][1], s.rotations[v][2]);
  file->printf("\t\t\t\trotationsOffset %f %f %f\n", s.rotationsOffset[v][0], s.rotationsOffset[v][1],
               s.rotationsOffset[v][2]);
  file->printf("\t\t\t\t}\n");
}

// Reader state: the view whose block is being read and the next entries.
struct ReaderState {
  int view = 0;
  int32_t nextWeight = 0;
  int32_t nextFeaturePoint = 0;
};
// One copy serves the whole process, so two faceRoom blocks cannot be read at the same time.
ReaderState sState;

// The cast is unchecked: it relies on varnikDocCmd_faceRoomBlock having set the parser's data to
// the status, and on ParseChild passing that pointer down.
DEFaceRoomStatus* Status(DEParser* parser) {
  return parser ? static_cast<DEFaceRoomStatus*>(parser->Data()) : nullptr;
}

// The child parser gets just the keywords listed, which is why the same word, such as "file", can
// have different handlers in different blocks.
void ParseChild(BFile* file, DEParser* parser, std::initializer_list<std::pair<const char*, ParseCommandFunc>> keys) {
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(parser->Data());
  for (const auto& k : keys) sub.AddCommand(k.first, k.second, false);
  sub.ParseAsciiStream(file);
}

// The reals of a line, up to max of them, into v; the number read. A word
// that is no number ("nan", "-inf") or a number past the float range is
// refused (with a warning) and ends the line's reals: -1, so that a line
// with a damaged value stores nothing of what follows it in place of it.
int ReadReals(BFile* file, const char* keyword, float* v, int max) {
  // With max 3, "1 2" returns 2, and "1 nan 3" returns -1 although v[0] was already filled;
  // callers therefore test the result before using v.
  int n = 0;
  while (n < max && DEValueFollows(file)) {
    if (!DEReadFiniteFloat(file, keyword, &v[n])) return -1;
    ++n;
  }
  return n;
}

// A count the block announces, refused beyond what any tool writes.
bool ReadCount(BFile* file, int32_t* n) {
  // The count is left unchanged on failure. 1048576 is still accepted, 1048577 is not.
  int v = 0;
  if (!file->getint(&v) || v < 0 || v > DEFaceRoomStatus::kMaxEntries) return false;
  *n = v;
  return true;
}

// Serves several keywords and tells them apart by the word itself. "loaded" and "flipped" belong
// to the view being read, the other two to the whole status. Flags are reduced to 0 or 1, so
// "warped 5" stores 1.
void* faceBlockCmd_intval(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  DEFaceRoomStatus* s = Status(parser);
  int v = 0;
  if (!s || !file->getint(&v)) return nullptr;
  const std::string k = keyword;
  const int view = sState.view;
  if (k == "textureType") s->textureType = v;
  else if (k == "loaded") s->loaded[view] = v != 0;
  else if (k == "flipped") s->flipped[view] = v != 0;
  else if (k == "warped") s->warped = v != 0;
  return nullptr;
}

// A missing or refused number leaves the field at its former value.
void* faceBlockCmd_floatval(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  DEFaceRoomStatus* s = Status(parser);
  float v = 0;
  if (!s || !DEReadFiniteFloat(file, keyword, &v)) return nullptr;
  const std::string k = keyword;
  if (k == "caricatureFactor") s->caricatureFactor = v;
  else if (k == "scaleX") s->scaleX = v;
  else if (k == "scaleZ") s->scaleZ = v;
  return nullptr;
}

void* faceBlockCmd_numWeights(BFile* file, DEParser* parser, char*, char*, void*) {
  DEFaceRoomStatus* s = Status(parser);
  int32_t n = 0;
  // Makes room for the "w" lines that follow. Without an accepted count the array keeps its former
  // size, and that size then limits them.
  if (s && ReadCount(file, &n)) s->weights.SetCount(n);
  return nullptr;
}

void* faceBlockCmd_weight(BFile* file, DEParser* parser, char*, char*, void*) {
  DEFaceRoomStatus* s = Status(parser);
  int a = 0, b = 0;
  float w = 0;
  // The whole line is read before an entry is taken, so a damaged line uses up no index and the
  // next good one fills that slot.
  if (!s || !file->getint(&a) || !file->getint(&b) || ReadReals(file, "w", &w, 1) != 1) return nullptr;
  // Indexing an fm_Array past its count would grow it, so this test is what holds the file to its
  // announced count: after "numWeights 2" a third "w" line is dropped.
  if (sState.nextWeight < 0 || sState.nextWeight >= s->weights.Count()) return nullptr;
  WeightInfo& e = s->weights[sState.nextWeight++];
  e.first = a, e.second = b, e.weight = w;
  return nullptr;
}

void* faceBlockCmd_weightsBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  if (!Status(parser)) return nullptr;
  // Entries are filled from the start again for each weights block, so a second block overwrites
  // the first.
  sState.nextWeight = 0;
  ParseChild(file, parser, {{"w", faceBlockCmd_weight}});
  return nullptr;
}

void* faceBlockCmd_morphInfoBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  if (!Status(parser)) return nullptr;
  ParseChild(file, parser,
             {{"numWeights", faceBlockCmd_numWeights},
              {"weights", faceBlockCmd_weightsBlock},
              {"caricatureFactor", faceBlockCmd_floatval},
              {"scaleX", faceBlockCmd_floatval},
              {"scaleZ", faceBlockCmd_floatval}});
  return nullptr;
}

void* faceBlockCmd_filename(BFile* file, DEParser* parser, char*, char*, void*) {
  DEFaceRoomStatus* s = Status(parser);
  // Read whole: a name cut short would be saved so, naming another photo.
  BString name;
  // A missing or empty name leaves the stored one in place.
  if (!s || !file->getwordBStr(name) || name.empty()) return nullptr;
  s->file[sState.view] = name;
  return nullptr;
}

void* faceBlockCmd_croprect(BFile* file, DEParser* parser, char*, char*, void*) {
  DEFaceRoomStatus* s = Status(parser);
  if (!s) return nullptr;
  // Reading stops at the first number missing or refused; the corners
  // before it are kept.
  for (float& c : s->cropRect[sState.view]) {
    // Read into a local so that a refused number cannot disturb the stored corner: "cropRect 0.1
    // 0.2 nan 0.9" sets the first two and keeps the last two.
    float v = 0;
    if (ReadReals(file, "cropRect", &v, 1) != 1) break;
    c = v;
  }
  return nullptr;
}

void* faceBlockCmd_numFeaturePoints(BFile* file, DEParser* parser, char*, char*, void*) {
  DEFaceRoomStatus* s = Status(parser);
  int32_t n = 0;
  // Sizes the array of the current view only; the other photograph's points are untouched.
  if (s && ReadCount(file, &n)) s->featurePoints[sState.view].SetCount(n);
  return nullptr;
}

void* faceBlockCmd_featurePoint(BFile* file, DEParser* parser, char*, char*, void*) {
  DEFaceRoomStatus* s = Status(parser);
  int id = 0;
  float xy[2];
  // Both coordinates are required; a line with one number is dropped without using up an entry.
  if (!s || !file->getint(&id) || ReadReals(file, "fp", xy, 2) != 2) return nullptr;
  fm_Array<fm_FeaturePoint>& fps = s->featurePoints[sState.view];
  // As with the weights, this keeps the index from growing the array past its announced count.
  if (sState.nextFeaturePoint < 0 || sState.nextFeaturePoint >= fps.Count()) return nullptr;
  fm_FeaturePoint& p = fps[sState.nextFeaturePoint++];
  p.id = id, p.x = xy[0], p.y = xy[1];
  return nullptr;
}

void* faceBlockCmd_featurePointsBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  if (!Status(parser)) return nullptr;
  // The index is shared by both views, so it has to restart here or the side view would go on
  // where the front view stopped.
  sState.nextFeaturePoint = 0;
  ParseChild(file, parser, {{"fp", faceBlockCmd_featurePoint}});
  return nullptr;
}

void* faceBlockCmd_rotations(BFile* file, DEParser* parser, char*, char*, void*) {
  DEFaceRoomStatus* s = Status(parser);
  if (!s) return nullptr;
  float v[3];
  const int n = ReadReals(file, "rotations", v, 3);
  float* r = s->rotations[sState.view];
  // A line with two numbers fills the first and third angles and keeps the middle one: "rotations
  // 10 20" gives 10, the former value, 20. One number, or a refused one, changes nothing.
  if (n == 3) r[0] = v[0], r[1] = v[1], r[2] = v[2];
  else if (n == 2) r[0] = v[0], r[2] = v[1];
  return nullptr;
}

void* faceBlockCmd_rotationsOffset(BFile* file, DEParser* parser, char*, char*, void*) {
  DEFaceRoomStatus* s = Status(parser);
  if (!s) return nullptr;
  float v[3];
  // Unlike rotations, this takes all three numbers or none.
  if (ReadReals(file, "rotationsOffset", v, 3) != 3) return nullptr;
  float* r = s->rotationsOffset[sState.view];
  r[0] = v[0], r[1] = v[1], r[2] = v[2];
  return nullptr;
}

void ParseView(BFile* file, DEParser* parser, int view) {
  // Must be set before the child parser runs, since the handlers below index their arrays with it.
  sState.view = view;
  ParseChild(file, parser,
             {{"loaded", faceBlockCmd_intval},
              {"flipped", faceBlockCmd_intval},
              {"file", faceBlockCmd_filename},
              {"cropRect", faceBlockCmd_croprect},
              {"numFeaturePoints", faceBlockCmd_numFeaturePoints},
              {"featurePoints", faceBlockCmd_featurePointsBlock},
              {"rotations", faceBlockCmd_rotations},
              {"rotationsOffset", faceBlockCmd_rotationsOffset}});
}

// The block's keyword alone decides the view; the index matches the one WriteView uses for the
// same word.
void* faceBlockCmd_frontImageBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  if (Status(parser)) ParseView(file, parser, 0);
  return nullptr;
}

void* faceBlockCmd_sideImageBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  if (Status(parser)) ParseView(file, parser, 1);
  return nullptr;
}

void* faceBlockCmd_texturePhotoLineupBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  if (!Status(parser)) return nullptr;
  ParseChild(file, parser,
             {{"frontImage", faceBlockCmd_frontImageBlock}, {"sideImage", faceBlockCmd_sideImageBlock}});
  return nullptr;
}

void* textureFileCmd_filename(BFile* file, DEParser* parser, char*, char*, void*) {
  // Has a handler of its own because this "file" names the finished texture and not the photograph
  // of the current view.
  DEFaceRoomStatus* s = Status(parser);
  BString name;
  if (!s || !file->getwordBStr(name) || name.empty()) return nullptr;
  s->textureFile = name;
  return nullptr;
}

void* faceBlockCmd_textureFileBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  if (!Status(parser)) return nullptr;
  ParseChild(file, parser, {{"file", textureFileCmd_filename}, {"warped", faceBlockCmd_intval}});
  return nullptr;
}

void* faceBlockCmd_textureInfoBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  if (!Status(parser)) return nullptr;
  ParseChild(file, parser,
             {{"textureType", faceBlockCmd_intval},
              {"texturePhotoLineup", faceBlockCmd_texturePhotoLineupBlock},
              {"textureFile", faceBlockCmd_textureFileBlock}});
  return nullptr;
}

}  // namespace

// The keywords and their nesting must match the tables given to ParseChild. Reals are written with
// six decimals, so a weight of 0.0000004 is saved as 0.000000 and reads back as zero.
void DEWriteFaceRoomBlock(BFile* file, const DEFaceRoomStatus& s) {
  if (!file) return;
  file->printf("\nfaceRoom\n\t{\n");
  file->printf("\tmorphInfo\n\t\t{\n");
  file->printf("\t\tnumWeights %d\n", s.weights.Count());
  file->printf("\t\tweights\n\t\t\t{\n");
  for (int32_t i = 0; i < s.weights.Count(); ++i)
    file->printf("\t\t\tw %d %d %f\n", s.weights.Items()[i].first, s.weights.Items()[i].second,
                 s.weights.Items()[i].weight);
  file->printf("\t\t\t}\n");
  file->printf("\t\tcaricatureFactor %f\n", s.caricatureFactor);
  file->printf("\t\tscaleX %f\n", s.scaleX);
  file->printf("\t\tscaleZ %f\n", s.scaleZ);
  file->printf("\t\t}\n");
  file->printf("\ttextureInfo\n\t\t\t{\n");
  file->printf("\t\ttextureType %d\n", s.textureType);
  file->printf("\t\ttexturePhotoLineup\n\t\t\t{\n");
  WriteView(file, s, 0);
  WriteView(file, s, 1);
  file->printf("\t\t\t}\n");
  file->printf("\t\ttextureFile\n\t\t\t{\n");
  file->printf("\t\t\tfile \"%s\"\n", QuoteSafe(s.textureFile).c_str());
  file->printf("\t\t\twarped %d\n", s.warped);
  file->printf("\t\t\t}\n");
  file->printf("\t\t\t}\n");
  file->printf("\t}\n");
}

// The status is not reset first: a field the block does not mention keeps the value it had before.
void* varnikDocCmd_faceRoomBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  if (!file || !parser) return nullptr;
  DEFaceRoomStatus* s = DEFaceRoomStatus::Inst();
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(s);
  sub.AddCommand("morphInfo", faceBlockCmd_morphInfoBlock, false);
  sub.AddCommand("textureInfo", faceBlockCmd_textureInfoBlock, false);
  sub.ParseAsciiStream(file);
  // Set once the block has been parsed, even if it held no entries.
  s->readFromFile = 1;
  return nullptr;
}
