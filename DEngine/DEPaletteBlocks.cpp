// Custom dial palette and graph palette blocks.
#include "DEPaletteBlocks.h"

#include <cstring>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEParser.h"
#include "DEScene.h"

// --- palette data ---

void CustomDialPaletteData::SetParmTagList(const BArray<DEParmNameTag>& list) {
  // Keeps the list from being resized while it is also the source of the copy.
  if (&list == &fParmTags) return;
  const long n = list.GetCount();
  // If the resize fails nothing is copied; an empty list goes on, so that the count still becomes
  // 0.
  if (!fParmTags.Resize(n, false) && n > 0) return;
  for (long i = 0; i < n; ++i) fParmTags.fItems[i] = list[i];
  fParmTags.fCount = n;
}

void CustomDialPaletteData::SetParmList(DEParm* const* channels, long count) {
  fParmTags.Resize(0, false);
  // A null entry still appends a blank tag, which keeps the tags in step with the channels passed
  // in.
  for (long i = 0; channels && i < count; ++i) AddParmTag(channels[i]);
}

void CustomDialPaletteData::AddParmTag(DEParm* channel) {
  DEParmNameTag tag;
  DEScene* scene = channel && channel->Actor() ? channel->Actor()->Scene() : nullptr;
  if (scene)
    scene->FillOutSceneObjectNameTag(&tag, channel);
  else if (channel)
    tag.fName = channel->InternalName();
  fParmTags.Append(tag);
}

void GraphPaletteData::SetParm(DEParm* channel) {
  DEScene* scene = channel && channel->Actor() ? channel->Actor()->Scene() : nullptr;
  if (scene)
    scene->FillOutSceneObjectNameTag(&fParmTag, channel);
  else
    fParmTag.Empty();
}

// A scene of this program keeps no palettes; a host's scene class does.
void DEScene::NewCustomDialPalette(CustomDialPaletteData*) {}
void DEScene::NewGraphPalette(DEParm*, bool, const char*, long) {}

namespace {

bool EndsWith(const char* word, const char* tail) {
  const size_t n = strlen(word), m = strlen(tail);
  // The length test comes first because the subtraction would otherwise point before the word:
  // "parm" has 4 letters and "group" 5. For "figuregroup" the comparison starts at offset 6.
  return n >= m && strcmp(word + n - m, tail) == 0;
}

bool StartsWith(const char* word, const char* head) { return strncmp(word, head, strlen(head)) == 0; }

DEActor3D* AsActor(DESceneObject* object) {
  // Whatever is not a figure is cast to an actor unchecked, so the context may hold only figures
  // and actors.
  return object && object->ObjectID() != DESceneObject::kFigure ? static_cast<DEActor3D*>(object) : nullptr;
}

DEFigure* AsFigure(DESceneObject* object) {
  return object && object->ObjectID() == DESceneObject::kFigure ? static_cast<DEFigure*>(object) : nullptr;
}

// The child of a figure (its body parts) or of an actor (its children)
// bearing the internal name.
DESceneObject* ChildNamed(DESceneObject* context, const char* name) {
  if (DEFigure* figure = AsFigure(context)) return figure->FindBodyPartByInternalName(name);
  if (DEActor3D* actor = AsActor(context)) {
    BDynamicArray<DEActor3D*>& children = actor->Children();
    for (long i = 0; i < children.GetCount(); ++i) {
      DEActor3D* child = children.GetAt(static_cast<int>(i));
      if (child && strcmp(child->GetInternalName(), name) == 0) return child;
    }
  }
  return nullptr;
}

void* customDialPaletteCmd_leaf(BFile* file, DEParser* parser, char* keyword, char* name, void*) {
  auto* palette = static_cast<CustomDialPaletteDataIO*>(parser->Data());
  const bool group = EndsWith(keyword, "group");
  // Only a group has a block to skip when it finds nothing to work on; a
  // "parm" is one line, and skipping a block for it would take the block of
  // a later entry, or read past the palette's end into the blocks after it.
  auto skipOwnBlock = [&]() {
    if (group) DEParser::IgnoreNextBlock(file);
    return nullptr;
  };
  if (!palette || !name || !*name) return skipOwnBlock();
  // Groups nest through recursion, so the outer context is kept in this local and put back after
  // the inner block.
  DESceneObject* const saved = palette->fContext;
  DEScene* scene = parser->Scene();
  bool worked = false;
  if (saved) {
    if (group) {
      DESceneObject* child = ChildNamed(saved, name);
      if (!child) {
        // The block of an unknown child is skipped whole; otherwise its entries would be applied
        // to the parent.
        DEParser::IgnoreNextBlock(file);
        return nullptr;
      }
      palette->fContext = child;
      worked = true;
    } else if (strcmp(keyword, "parm") == 0) {
      DEActor3D* actor = AsActor(saved);
      // Directly under a figure there is no actor to ask, so the entry adds nothing.
      if (DEParm* channel = actor ? actor->FindParmByInternalName(name) : nullptr) palette->AddParmTag(channel);
      // A leaf has no block of its own.
      return nullptr;
    } else {
      DEParser::IgnoreNextBlock(file);
      return nullptr;
    }
  } else {
    DESceneObject* found = nullptr;
    // At the top level "figuregroup" looks for figures, "actorgroup" for actors, and plain "group"
    // tries figures first and then actors.
    if (!StartsWith(keyword, "actor") && scene && scene->fParser)
      found = static_cast<DESceneObject*>(scene->fParser->GetNamedItem("figure", name));
    if (!StartsWith(keyword, "figure") && !found) found = DE_FindAnyNamedActorItem(scene, name);
    // When the name is not found, the last figure in the scene takes its place, for an
    // "actorgroup" as well.
    if (!found && scene && scene->NumFigures() > 0) found = scene->FigureList()->LastItem();
    if (!found) return skipOwnBlock();
    palette->fContext = found;
    worked = true;
  }
  // The same parser reads the inner block and calls this handler again, now with the found object
  // as context.
  if (group && worked) parser->ParseAsciiStream(file);
  palette->fContext = saved;
  return nullptr;
}

void* customDialPaletteCmd_perspective(BFile* file, DEParser* parser, char*, char*, void*) {
  BString text;
  // The line is read before the palette is tested, so the stream moves on even without a palette.
  file->readUntilEOLBStr(text, true);
  if (auto* palette = static_cast<CustomDialPaletteDataIO*>(parser->Data())) palette->SetPerspective(text.c_str());
  return nullptr;
}

void* graphPaletteCmd_string(BFile* file, DEParser* parser, char* keyword, char* name, void*) {
  auto* palette = static_cast<GraphPaletteDataIO*>(parser->Data());
  const char* text = name ? name : "";
  if (!palette) return nullptr;
  if (strcmp(keyword, "actor") == 0) {
    palette->fActor = DE_FindAnyNamedActorItem(parser->Scene(), text);
  } else if (strcmp(keyword, "parm") == 0) {
    // The channel is looked up in the actor set so far, so "actor" has to come before "parm" in
    // the block.
    if (palette->fActor) palette->fParm = palette->fActor->FindParmByInternalName(text);
  } else if (strcmp(keyword, "perspective") == 0) {
    palette->SetPerspective(text);
  }
  (void)file;
  return nullptr;
}

void* graphPaletteCmd_int(BFile* file, DEParser* parser, char*, char*, void*) {
  int v = 0;
  // A missing or unreadable number counts as 0 and turns the synchronisation off.
  if (!file->getint(&v)) v = 0;
  if (auto* palette = static_cast<GraphPaletteDataIO*>(parser->Data())) palette->SetAnimSync(v != 0);
  return nullptr;
}

}  // namespace

void* varnikDocCmd_customDialPaletteBlock(BFile* file, DEParser* parser, char*, char* name, void*) {
  CustomDialPaletteDataIO palette;
  palette.SetPaletteName(name);
  // A parser of its own limits these commands to the block and carries the palette as its data.
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(&palette);
  // The last argument is true for handlers that use the name passed to them, and false for the one
  // below, which reads its text from the file.
  for (const char* k : {"group", "actorgroup", "figuregroup", "parm"})
    sub.AddCommand(k, customDialPaletteCmd_leaf, true);
  sub.AddCommand("perspective", customDialPaletteCmd_perspective, false);
  sub.ParseAsciiStream(file);
  // The palette is local to this function, so the scene must copy what it wants to keep.
  if (DEScene* scene = parser->Scene()) scene->NewCustomDialPalette(&palette);
  return nullptr;
}

void* varnikDocCmd_graphPaletteBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  GraphPaletteDataIO palette;
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(&palette);
  for (const char* k : {"actor", "parm", "perspective"}) sub.AddCommand(k, graphPaletteCmd_string, true);
  sub.AddCommand("selectionSync", graphPaletteCmd_int, false);
  sub.ParseAsciiStream(file);
  // The channel is passed as a pointer, not a tag, and the perspective text is valid only during
  // this call.
  if (DEScene* scene = parser->Scene())
    scene->NewGraphPalette(palette.fParm, palette.AnimSync(), palette.Perspective().c_str(), -1);
  return nullptr;
}
