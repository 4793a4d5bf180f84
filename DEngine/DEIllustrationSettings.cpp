/*
 * Writes the illustration settings of a scene as a text block and reads such a block back. Reading
 * nests parsers: the block handler registers the outer keywords, and a stroke keyword starts a
 * further parser whose data pointer is the stroke to fill. The handlers find their target through
 * the parser, either the scene's settings or that stroke, and store values straight into it. Each
 * keyword is spelled out in the writer, in a registration list and in a handler's comparisons, and
 * the three have to agree for a value to survive saving and loading.
 */
#include "DEIllustrationSettings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "BFile.h"
#include "DEGlobals.h"
#include "DEParser.h"
#include "DEScene.h"

namespace {

// The integer fields have different widths, so each is cast to long to fit %ld. Reals are written
// with six decimals: 0.25 becomes 0.250000, while 0.0000001 becomes 0.000000 and is read back as
// 0.
void WriteStroke(BFile* file, const char* name, const DEStrokeParms& s) {
  file->printf("\t%s\n\t\t{\n", name);
  file->printf("\t\tlineLength %ld\n", static_cast<long>(s.lineLength));
  file->printf("\t\tdensity %f\n", static_cast<double>(s.density));
  file->printf("\t\tminRadius %f\n", static_cast<double>(s.minRadius));
  file->printf("\t\tmaxRadius %f\n", static_cast<double>(s.maxRadius));
  file->printf("\t\tlineRandomness %f\n", static_cast<double>(s.lineRandomness));
  file->printf("\t\tstrokeHeadLength %f\n", static_cast<double>(s.strokeHeadLength));
  file->printf("\t\tstrokeTailLength %f\n", static_cast<double>(s.strokeTailLength));
  file->printf("\t\tcolorRandom %f\n", static_cast<double>(s.colorRandom));
  file->printf("\t\tcrossHatch %f\n", static_cast<double>(s.crossHatch));
  file->printf("\t\topacity %f\n", static_cast<double>(s.opacity));
  file->printf("\t\ttotalNormCutOff %ld\n", static_cast<long>(s.totalNormCutOff));
  file->printf("\t\tcolorSegCutOff %ld\n", static_cast<long>(s.colorSegCutOff));
  file->printf("\t\tbritenessSegCutOff %ld\n", static_cast<long>(s.britenessSegCutOff));
  file->printf("\t\tbritenessLoSegCutOff %ld\n", static_cast<long>(s.britenessLoSegCutOff));
  file->printf("\t\tcoloredLines %ld\n", static_cast<long>(s.coloredLines));
  file->printf("\t\tbrushStyle %ld\n", static_cast<long>(s.brushStyle));
  file->printf("\t\t}\n");
}

// A whole 64-bit integer (the token readers stop at the int range): an
// optional sign and the digits after it. The byte after them is left to the
// block, so a closing brace written against the number ("bgStyle 3}") still
// closes it; taking it would read the rest of the file into these settings.
bool ReadInt64(BFile* file, long* out) {
  // Leading blanks are skipped here because the digit loop below accepts none.
  file->getspaces();
  // Holds 31 characters and the terminator. A text that fills it is refused below, so 30
  // characters with the sign are the most accepted; a 64-bit number needs no more than 20 unless
  // it is padded with zeros.
  char text[32];
  size_t n = 0;
  int c = file->getc();
  if (c == '-' || c == '+') {
    text[n++] = static_cast<char>(c);
    c = file->getc();
  }
  // Counted apart from n, which includes the sign: a lone "-" has n = 1 but no digits and is
  // refused. Digits beyond the buffer are still read, so an overlong number is passed over whole
  // and its tail is not taken for the next keyword.
  size_t digits = 0;
  for (; c >= '0' && c <= '9'; c = file->getc(), ++digits)
    if (n < sizeof text - 1) text[n++] = static_cast<char>(c);
  file->ungetc(c);
  text[n] = '\0';
  if (digits == 0 || n == sizeof text - 1) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good number look too large.
  errno = 0;
  const long long v = strtoll(text, &end, 10);
  if (end == text || *end || errno == ERANGE) return false;
  *out = static_cast<long>(v);
  // The output is written only on success; after a refusal the caller's variable is unchanged.
  return true;
}

// Null when the parser, its scene or the scene's settings are absent. The handlers below then
// return without reading the value.
DEIllustrationSettings* Settings(DEParser* parser) {
  return parser && parser->Scene() ? parser->Scene()->fIllustration : nullptr;
}

// Serves the integer keywords of the outer block. The number is read before the keyword is looked
// at, so it is consumed even where it is not used: after thresholdGradient 1 is stored whatever
// the file says. A number that cannot be read leaves the field as it was.
void* illustrationCmd_int(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  DEIllustrationSettings* s = Settings(parser);
  long v = 0;
  if (!s || !ReadInt64(file, &v)) return nullptr;
  const char* k = keyword;
  // At this level lineLength reaches the foreground stroke alone, while coloredLines below goes to
  // all three strokes.
  if (!strcmp(k, "combineGradient")) s->combineGradient = static_cast<uint8_t>(v);
  else if (!strcmp(k, "thresholdGradient")) s->thresholdGradient = 1;  // the only value in use
  else if (!strcmp(k, "combineColor")) s->combineColor = static_cast<uint8_t>(v);
  else if (!strcmp(k, "overBlack")) s->overBlack = static_cast<uint8_t>(v);
  else if (!strcmp(k, "autoDensity")) s->autoDensity = static_cast<uint8_t>(v);
  else if (!strcmp(k, "useUVspace")) s->useUVspace = static_cast<uint8_t>(v);
  else if (!strcmp(k, "normalSegCutOff")) s->normalSegCutOff = v;
  else if (!strcmp(k, "lineLength")) s->fgStrokeParms.lineLength = v;
  else if (!strcmp(k, "bgStyle")) s->bgStyle = static_cast<int32_t>(v);
  else if (!strcmp(k, "coloredLines")) {
    // Values are applied in file order, so a stroke block that follows can override this. With
    // "coloredLines 1" and then a bgStrokeParms block holding "coloredLines 0", the background
    // ends at 0 and the other two stay at 1.
    const uint8_t on = static_cast<uint8_t>(v);
    s->fgStrokeParms.coloredLines = s->bgStrokeParms.coloredLines = s->edgeStrokeParms.coloredLines = on;
  }
  return nullptr;
}

// A real of the settings or of a stroke. One past the float range would be
// written back as "inf", which the reader takes for no number: it is
// refused, told, and the field keeps its value.
bool ReadFiniteReal(BFile* file, const char* keyword, float* v) {
  // Text that is no number fails without a warning; only a number that was read but is not finite
  // is reported. In that case *v already holds the bad value, so callers must pass a local
  // variable and not the field itself.
  if (!file->getfloat(v)) return false;
  if (std::isfinite(*v)) return true;
  DEWarnValue(file, keyword, "is no finite number; the value is not taken");
  return false;
}

// Reads into a local and assigns only after the check, which is how a refused value leaves the
// setting alone.
void* illustrationCmd_float(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  DEIllustrationSettings* s = Settings(parser);
  float v = 0;
  if (!s || !ReadFiniteReal(file, keyword, &v)) return nullptr;
  const char* k = keyword;
  if (!strcmp(k, "autoSpacing")) s->autoSpacing = v;
  else if (!strcmp(k, "colorBlend")) s->colorBlend = v;
  else if (!strcmp(k, "liteFactor1")) s->liteFactor1 = v;
  else if (!strcmp(k, "liteFactor2")) s->liteFactor2 = v;
  else if (!strcmp(k, "liteFactor3")) s->liteFactor3 = v;
  return nullptr;
}

// The data pointer is untyped, so the cast holds only for parsers set up by
// illustrationCmd_stroke, which stores a DEStrokeParms there. The stroke handlers must not be
// registered on another parser.
DEStrokeParms* Stroke(DEParser* parser) { return parser ? static_cast<DEStrokeParms*>(parser->Data()) : nullptr; }

// One handler serves all three strokes, because the parser's data pointer and not the keyword
// decides which one is filled. A keyword registered for it but absent from the comparisons would
// have its number read and dropped.
void* strokeCmd_int(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  DEStrokeParms* s = Stroke(parser);
  long v = 0;
  if (!s || !ReadInt64(file, &v)) return nullptr;
  const char* k = keyword;
  if (!strcmp(k, "lineLength")) s->lineLength = v;
  else if (!strcmp(k, "totalNormCutOff")) s->totalNormCutOff = v;
  else if (!strcmp(k, "colorSegCutOff")) s->colorSegCutOff = v;
  else if (!strcmp(k, "britenessSegCutOff")) s->britenessSegCutOff = v;
  else if (!strcmp(k, "britenessLoSegCutOff")) s->britenessLoSegCutOff = v;
  else if (!strcmp(k, "coloredLines")) s->coloredLines = static_cast<uint8_t>(v);
  else if (!strcmp(k, "brushStyle")) s->brushStyle = static_cast<int32_t>(v);
  return nullptr;
}

// The counterpart for reals, with the same choice of target; a value that is not finite leaves the
// stroke's field unchanged.
void* strokeCmd_float(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  DEStrokeParms* s = Stroke(parser);
  float v = 0;
  if (!s || !ReadFiniteReal(file, keyword, &v)) return nullptr;
  const char* k = keyword;
  if (!strcmp(k, "density")) s->density = v;
  else if (!strcmp(k, "minRadius")) s->minRadius = v;
  else if (!strcmp(k, "maxRadius")) s->maxRadius = v;
  else if (!strcmp(k, "lineRandomness")) s->lineRandomness = v;
  else if (!strcmp(k, "strokeHeadLength")) s->strokeHeadLength = v;
  else if (!strcmp(k, "strokeTailLength")) s->strokeTailLength = v;
  else if (!strcmp(k, "colorRandom")) s->colorRandom = v;
  else if (!strcmp(k, "crossHatch")) s->crossHatch = v;
  else if (!strcmp(k, "opacity")) s->opacity = v;
  return nullptr;
}

// A stroke sub-block; without settings its handler reads nothing and the
// parser passes over the braces as an unknown block.
void* illustrationCmd_stroke(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  DEIllustrationSettings* s = Settings(parser);
  if (!s) return nullptr;
  // Any keyword other than the first two selects the edge stroke. That is right as long as the
  // handler is registered for just these three names; a fourth stroke would need a test of its
  // own.
  DEStrokeParms* stroke = !strcmp(keyword, "fgStrokeParms")   ? &s->fgStrokeParms
                          : !strcmp(keyword, "bgStrokeParms") ? &s->bgStrokeParms
                                                              : &s->edgeStrokeParms;
  // A separate parser keeps the stroke's keywords apart from the outer ones: lineLength occurs in
  // both blocks and is handled by different functions. The stroke pointer leads into the scene's
  // settings, so values take effect as they are read and nothing is copied back afterwards.
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(stroke);
  sub.AddCommand("lineLength", strokeCmd_int, false);
  // These names are read as reals and the next list as integers. A name in the wrong list would
  // reach a handler that does not compare for it, and its value would be lost.
  for (const char* k : {"density", "minRadius", "maxRadius", "lineRandomness", "strokeHeadLength",
                        "strokeTailLength", "colorRandom", "crossHatch", "opacity"})
    sub.AddCommand(k, strokeCmd_float, false);
  for (const char* k :
       {"totalNormCutOff", "colorSegCutOff", "britenessSegCutOff", "britenessLoSegCutOff", "coloredLines", "brushStyle"})
    sub.AddCommand(k, strokeCmd_int, false);
  sub.ParseAsciiStream(file);
  return nullptr;
}

}  // namespace

// The outer lineLength and coloredLines, which the reader accepts, are not written at this level;
// their values are saved inside the stroke blocks. A null file writes nothing.
void DEIllustrationSettings::WriteIllustrationParms(BFile* file) const {
  if (!file) return;
  file->printf("\nillustrationParms \n\t{\n");
  file->printf("\tcombineGradient %ld\n", static_cast<long>(combineGradient));
  file->printf("\tthresholdGradient %ld\n", static_cast<long>(thresholdGradient));
  file->printf("\tcombineColor %ld\n", static_cast<long>(combineColor));
  file->printf("\toverBlack %ld\n", static_cast<long>(overBlack));
  file->printf("\tautoDensity %ld\n", static_cast<long>(autoDensity));
  file->printf("\tnormalSegCutOff %ld\n", static_cast<long>(normalSegCutOff));
  file->printf("\tbgStyle %ld\n", static_cast<long>(bgStyle));
  file->printf("\tuseUVspace %ld\n", static_cast<long>(useUVspace));
  file->printf("\tautoSpacing %f\n", static_cast<double>(autoSpacing));
  file->printf("\tcolorBlend %f\n", static_cast<double>(colorBlend));
  file->printf("\tliteFactor1 %f\n", static_cast<double>(liteFactor1));
  file->printf("\tliteFactor2 %f\n", static_cast<double>(liteFactor2));
  file->printf("\tliteFactor3 %f\n", static_cast<double>(liteFactor3));
  // The three names must stay as illustrationCmd_stroke compares them, since an unrecognised one
  // would be read into the edge stroke or not at all.
  WriteStroke(file, "fgStrokeParms", fgStrokeParms);
  WriteStroke(file, "bgStrokeParms", bgStrokeParms);
  WriteStroke(file, "edgeStrokeParms", edgeStrokeParms);
  file->printf("\t}\n");
}

// The entry point for reading: it sets up the outer parser, and the values land in the scene's
// settings through the handlers, so the returned null carries no result.
void* varnikDocCmd_illustrationBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  if (!file || !parser) return nullptr;
  // A file merged into an open scene keeps that scene's settings.
  if (gImportingFile) {
    // The block has to be skipped as a whole, or the calling parser would meet its keywords as if
    // they were its own.
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  DEParser sub;
  // The handlers reach the settings only through this scene; without it Settings gives null and
  // the values are not stored.
  sub.SetScene(parser->Scene());
  // coloredLines and lineLength are accepted here as well as inside a stroke block, so a file that
  // gives them at the outer level still sets the strokes.
  for (const char* k : {"combineGradient", "thresholdGradient", "combineColor", "coloredLines", "overBlack",
                        "autoDensity", "normalSegCutOff", "lineLength", "bgStyle", "useUVspace"})
    sub.AddCommand(k, illustrationCmd_int, false);
  for (const char* k : {"autoSpacing", "colorBlend", "liteFactor1", "liteFactor2", "liteFactor3"})
    sub.AddCommand(k, illustrationCmd_float, false);
  // Each of these opens a nested block, which illustrationCmd_stroke reads from the same file
  // before this parser goes on.
  for (const char* k : {"fgStrokeParms", "bgStrokeParms", "edgeStrokeParms"})
    sub.AddCommand(k, illustrationCmd_stroke, false);
  sub.ParseAsciiStream(file);
  return nullptr;
}
