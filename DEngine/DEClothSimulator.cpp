#include "DEClothSimulator.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BError.h"
#include "BFile.h"
#include "DEActor3D.h"
#include "DEClothSimulatorManager.h"
#include "DEFigure.h"
#include "DEFigureSubUnimesh.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneWriter.h"

namespace {

// Most names one group list keeps and most simulators one scene keeps: a
// crafted file must not make the reader's duplicate checks quadratic.
constexpr size_t kMaxGroupNames = 4096;
constexpr size_t kMaxSimulators = 1024;

// A name written on a "%s" line stays on that line.
std::string LineSafe(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

std::vector<std::string> SplitNames(const char* line) {
  std::vector<std::string> names;
  std::string cur;
  for (const char* p = line; ; ++p) {
    if (*p == '\0' || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
      if (!cur.empty()) names.push_back(cur);
      cur.clear();
      if (*p == '\0') break;
    } else {
      cur += *p;
    }
  }
  return names;
}

// The scene's own list holds its props; the body parts of its figures are
// listed by their figures, and a simulator may drape or collide with them.
bool InScene(DEScene* scene, DEActor3D* actor) {
  BDynamicArray<DEActor3D*>* list = scene ? scene->ActorList() : nullptr;
  if (!list || !actor) return false;
  for (long i = 0; i < list->GetCount(); ++i)
    if (list->GetAt(static_cast<int>(i)) == actor) return true;
  for (long f = 0; f < scene->NumFigures(); ++f)
    if (DEFigure* figure = scene->FigureAt(f))
      for (long i = 0; i < figure->NumActors(); ++i)
        if (figure->ActorAt(i) == actor) return true;
  return false;
}

bool FigureInScene(DEScene* scene, DEFigure* figure) { return scene && scene->FigureIsInScene(figure); }

// The figure an added-figure record stands for: the one it was read for
// while that is in the scene, else one of its name (a record made without
// a figure), else none.
DEFigure* AddedFigure(DEScene* scene, const DEClothAddedFigure& f) {
  if (f.figure) return FigureInScene(scene, f.figure) ? f.figure : nullptr;
  return scene ? scene->GetFigureByName(f.name.c_str()) : nullptr;
}

// Writes a list of names as keyword lines of " name" items. A line is read
// back only up to `room` characters, so a list that would run past that goes
// on over further lines of the same keyword (each line read adds to the list).
void WriteNameLines(BFile* file, const char* keyword, const std::vector<std::string>& names, size_t room) {
  size_t used = 0;
  for (const std::string& n : names) {
    if (used == 0 || used + 1 + n.size() > room) {
      if (used) file->printf("\n");
      file->printf("\t\t%s\t\t", keyword);
      used = 0;
    }
    file->printf(" %s", n.c_str());
    used += 1 + n.size();
  }
  if (used) file->printf("\n");
}

// The longest line the group keywords read; "ignorebodyparts" reads more.
constexpr size_t kGroupLineRoom = 1023;
constexpr size_t kBodyPartLineRoom = 8191;

void WriteGroups(BFile* file, const DESimObject& o) {
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"fixOnBodyGroups", &o.fixOnBodyGroups},
      {"choreGraphedGroups", &o.choreographedGroups},
      {"transformGroups", &o.transformGroups}};
  for (const auto& l : lists) WriteNameLines(file, l.first, *l.second, kGroupLineRoom);
  for (const std::string& g : o.dynamicGroups) file->printf("\t\tdynamicGroups\t\t%s\n", g.c_str());
}

}  // namespace

void DESimObject::AddUnique(std::vector<std::string>& list, const std::string& name) {
  if (list.size() >= kMaxGroupNames || std::find(list.begin(), list.end(), name) != list.end()) return;
  list.push_back(name);
}

DEClothSimulator::DEClothSimulator(const char* name)
    : solver(new DEClothSolverSettings), fName(name ? name : "") {}

DEClothSimulator::~DEClothSimulator() = default;

DESimObject* DEClothSimulator::SimObjectFromActor(DEActor3D* actor) const {
  if (!actor) return nullptr;
  for (const auto& o : fClothActors)
    if (o->Actor() == actor) return o.get();
  for (const auto& o : fClothFigures)
    if (o->Actor() == actor) return o.get();
  return nullptr;
}

DESimObject* DEClothSimulator::AddClothActor(DEActor3D* actor) {
  if (!actor || !actor->Geom() || SimObjectFromActor(actor)) return nullptr;
  fClothActors.emplace_back(new DESimObject(actor, nullptr));
  return fClothActors.back().get();
}

DESimObject* DEClothSimulator::AddClothFigure(DEFigure* figure) {
  DEActor3D* root = figure ? figure->RootActor() : nullptr;
  if (!root || SimObjectFromActor(root)) return nullptr;
  fClothFigures.emplace_back(new DESimObject(root, figure));
  return fClothFigures.back().get();
}

DESimObject* DEClothSimulator::AddCollisionActor(DEActor3D* actor) {
  if (actor && std::find(fCollisionActors.begin(), fCollisionActors.end(), actor) == fCollisionActors.end())
    fCollisionActors.push_back(actor);
  return nullptr;
}

void DEClothSimulator::SetSimulatorProperty(const char* name, int value) {
  if (!name) return;
  if (strcmp(name, "VertexFaceCollisionChk") == 0) vertexFaceCollision = value != 0;
  else if (strcmp(name, "EdgeEdgeCollisionChk") == 0) edgeEdgeCollision = value != 0;
}

void DEClothSimulator::Init() {
  for (auto* list : {&fClothActors, &fClothFigures})
    for (auto& o : *list) {
      DESimObject::AddUnique(o->dynamicGroups, "_default_");
      DESimObject::AddUnique(o->choreographedGroups, "_choreographed_");
      DESimObject::AddUnique(o->fixOnBodyGroups, "_constrained_");
    }
}

void DEClothSimulator::ForgetActor(DEActor3D* actor) {
  auto gone = [actor](const std::unique_ptr<DESimObject>& o) { return o->Actor() == actor; };
  fClothActors.erase(std::remove_if(fClothActors.begin(), fClothActors.end(), gone), fClothActors.end());
  fClothFigures.erase(std::remove_if(fClothFigures.begin(), fClothFigures.end(), gone), fClothFigures.end());
  fCollisionActors.erase(std::remove(fCollisionActors.begin(), fCollisionActors.end(), actor),
                         fCollisionActors.end());
  if (currentActor == actor) currentActor = nullptr;
}

namespace {

// A cloth object's groups into a link remembered for undo, and back: the
// two hold the same fields under the same names.
template <class From, class To>
void CopyGroups(const From& from, To& to) {
  to.fixOnBodyGroups = from.fixOnBodyGroups;
  to.choreographedGroups = from.choreographedGroups;
  to.transformGroups = from.transformGroups;
  to.dynamicGroups = from.dynamicGroups;
  to.transitionFrames = from.transitionFrames;
}

}  // namespace

std::vector<DEClothActorLink> DEClothSimulator::LinksOf(DEActor3D* actor) const {
  std::vector<DEClothActorLink> links;
  if (!actor) return links;
  for (size_t i = 0; i < fClothActors.size(); ++i) {
    const DESimObject& o = *fClothActors[i];
    if (o.Actor() != actor) continue;
    DEClothActorLink link;
    link.simulator = fName.c_str();
    link.place = i;
    CopyGroups(o, link);
    links.push_back(std::move(link));
  }
  for (size_t i = 0; i < fCollisionActors.size(); ++i)
    if (fCollisionActors[i] == actor) {
      DEClothActorLink link;
      link.simulator = fName.c_str();
      link.collision = true;
      link.place = i;
      links.push_back(std::move(link));
    }
  return links;
}

void DEClothSimulator::Relink(DEActor3D* actor, const DEClothActorLink& link) {
  if (!actor) return;
  if (link.collision) {
    if (std::find(fCollisionActors.begin(), fCollisionActors.end(), actor) != fCollisionActors.end()) return;
    fCollisionActors.insert(fCollisionActors.begin() + static_cast<long>(std::min(link.place, fCollisionActors.size())),
                            actor);
    return;
  }
  if (SimObjectFromActor(actor)) return;
  std::unique_ptr<DESimObject> o(new DESimObject(actor, nullptr));
  CopyGroups(link, *o);
  fClothActors.insert(fClothActors.begin() + static_cast<long>(std::min(link.place, fClothActors.size())),
                      std::move(o));
}

std::vector<DEClothActorLink> DEClothSimulator::FigureLinksOf(DEFigure* figure) const {
  std::vector<DEClothActorLink> links;
  for (size_t i = 0; figure && i < fClothFigures.size(); ++i)
    if (fClothFigures[i]->Figure() == figure) {
      DEClothActorLink link;
      link.simulator = fName.c_str();
      link.figure = true;
      link.place = i;
      CopyGroups(*fClothFigures[i], link);
      links.push_back(std::move(link));
    }
  return links;
}

void DEClothSimulator::RelinkFigure(DEFigure* figure, const DEClothActorLink& link) {
  DEActor3D* root = figure ? figure->RootActor() : nullptr;
  if (!root || SimObjectFromActor(root)) return;
  std::unique_ptr<DESimObject> o(new DESimObject(root, figure));
  CopyGroups(link, *o);
  fClothFigures.insert(fClothFigures.begin() + static_cast<long>(std::min(link.place, fClothFigures.size())),
                       std::move(o));
}

int DEClothSimulator::WriteBlock(BFile* file) const {
  if (!file) return -1;
  const DEClothSolverSettings settings = solver ? *solver : DEClothSolverSettings();
  // The simulator's and the figures' names are read with surrounding quotes
  // removed: one that begins with a quote goes inside a pair, as the
  // figure's own block writes its name.
  file->printf("\nclothSimulator %s\n\t{\n", DEWriteSafeLineName(fName.c_str()).c_str());
  file->printf("\tframeRange    %d    %d\n", startFrame, endFrame);
  // Steps are written as "%f" writes them while that reads back the same;
  // one of more digits (a third of a frame) or below a millionth, which six
  // decimals would move or write as 0, gets the digits that keep it.
  file->printf("\tdravoStep     %s\n", DEWriteFloatText(step, "%f").c_str());
  file->printf("\tstitchEngineSetting \n\t\t{\n");
  file->printf("\t\tuserMaxStepSize     %s\n", DEWriteFloatText(settings.userMaxStepSize, "%f").c_str());
  file->printf("\t\tclothCollision     %d\n", settings.clothCollision ? 1 : 0);
  file->printf("\t\tcloth_cloth_method     %d\n", settings.clothClothMethod);
  file->printf("\t\tsolid_vertex_cloth_face_collision     %d\n", vertexFaceCollision ? 1 : 0);
  file->printf("\t\tsolid_edge_cloth_edge_collision     %d\n", edgeEdgeCollision ? 1 : 0);
  file->printf("\t\tuseDefaultProperties     %d\n", useDefaultProperties ? 1 : 0);
  file->printf("\t\t}\n");
  // Only entries whose actor or figure is still in the scene: one deleted
  // since the simulator was built leaves its entry out.
  for (const auto& o : fClothActors) {
    if (!InScene(fScene, o->Actor())) continue;
    file->printf("\n\tclothProp %s\n\t\t{\n", LineSafe(o->Actor()->GetInternalName()).c_str());
    WriteGroups(file, *o);
    file->printf("\t\ttransition\t\t%d\n", o->transitionFrames);
    file->printf("\t\t}\n");
  }
  for (const auto& o : fClothFigures) {
    if (!FigureInScene(fScene, o->Figure())) continue;
    file->printf("\n\tclothFigure %s\n\t\t{\n", DEWriteSafeLineName(o->Figure()->Name().c_str()).c_str());
    WriteGroups(file, *o);
    file->printf("\t\t}\n");
  }
  for (DEActor3D* a : fCollisionActors) {
    if (!InScene(fScene, a)) continue;
    file->printf("\n\tbodyProp %s\n\t\t{\n\t\t}\n", LineSafe(a->GetInternalName()).c_str());
  }
  for (const DEClothAddedFigure& f : fAddedFigures) {
    // Under the figure's name of now; a figure deleted since is left out,
    // as a read would not find it.
    DEFigure* figure = AddedFigure(fScene, f);
    if (!figure) continue;
    file->printf("\n\taddFigure %s\n\t\t{\n", DEWriteSafeLineName(figure->Name().c_str()).c_str());
    WriteNameLines(file, "ignorebodyparts", f.ignoredBodyParts, kBodyPartLineRoom);
    file->printf("\t\t}\n");
  }
  file->printf("\t}\n");
  return 0;
}

// ---------------------------------------------------------------------------
// Manager

DEClothSimulatorManager::DEClothSimulatorManager(DEScene* scene) : fScene(scene) {}

DEClothSimulatorManager::~DEClothSimulatorManager() = default;

DEFigureSubUnimesh* DEClothSimulatorManager::FindOrCreateSubUnimesh(DEFigure* figure, const BArrayString& names) {
  for (const auto& m : fSubUnimeshes)
    if (m->Match(figure, names)) {
      m->keep = true;
      return m.get();
    }
  DEFigureSubUnimesh* m = new DEFigureSubUnimesh(figure);
  m->CreateUniMeshData(names, true);
  m->keep = true;
  fSubUnimeshes.emplace_back(m);
  return m;
}

void DEClothSimulatorManager::UpdateSubUniMeshData(DEFigure* figure, const BArrayString& names) {
  for (const auto& m : fSubUnimeshes)
    if (m->Match(figure, names)) m->UpdateUniMeshData();
}

void DEClothSimulatorManager::SyncFigUnimeshes() {
  for (const auto& m : fSubUnimeshes) m->keep = false;
  for (const auto& s : fSimulators)
    for (const DEClothAddedFigure& f : s->AddedFigures()) {
      DEFigure* figure = AddedFigure(fScene, f);
      if (!figure) continue;
      BArrayString names(true);
      for (const std::string& n : f.ignoredBodyParts) names.Add(BString(n.c_str()));
      FindOrCreateSubUnimesh(figure, names);
    }
  fSubUnimeshes.erase(std::remove_if(fSubUnimeshes.begin(), fSubUnimeshes.end(),
                                     [](const std::unique_ptr<DEFigureSubUnimesh>& m) { return !m->keep; }),
                      fSubUnimeshes.end());
}

void DEClothSimulatorManager::FreeSubUnimeshData() { fSubUnimeshes.clear(); }

int DEClothSimulatorManager::WriteSimulators(BFile* file) {
  int result = 0;
  for (const auto& s : fSimulators)
    if (s->WriteBlock(file) != 0) result = -1;
  return result;
}

DEClothSimulator* DEClothSimulatorManager::FindSimulator(const char* name) const {
  for (const auto& s : fSimulators)
    if (name && s->Name().Cmp(name) == 0) return s.get();
  return nullptr;
}

void DEClothSimulatorManager::GiveUniqueSimulatorName(BString& name) const {
  if (name.IsEmpty()) name = "Sim_1";
  if (!FindSimulator(name.c_str())) return;
  std::string stem = name.c_str();
  const size_t underscore = stem.rfind('_');
  if (underscore != std::string::npos) stem.resize(underscore);
  for (unsigned long n = 1;; ++n) {
    const std::string candidate = stem + "_" + std::to_string(n);
    if (!FindSimulator(candidate.c_str())) {
      name = candidate.c_str();
      return;
    }
  }
}

void DEClothSimulatorManager::AddSimulator(DEClothSimulator* simulator) {
  if (simulator) fSimulators.emplace_back(simulator);
}

void DEClothSimulatorManager::ForgetActor(DEActor3D* actor) {
  for (const auto& s : fSimulators) s->ForgetActor(actor);
  for (const auto& m : fSubUnimeshes) m->ForgetActor(actor);
}

std::vector<DEClothActorLink> DEClothSimulatorManager::LinksOf(DEActor3D* actor) const {
  std::vector<DEClothActorLink> links;
  for (const auto& s : fSimulators)
    for (DEClothActorLink& link : s->LinksOf(actor)) links.push_back(std::move(link));
  return links;
}

void DEClothSimulatorManager::Relink(DEActor3D* actor, const std::vector<DEClothActorLink>& links) {
  for (const DEClothActorLink& link : links)
    if (DEClothSimulator* s = FindSimulator(link.simulator.c_str())) s->Relink(actor, link);
}

std::vector<DEClothActorLink> DEClothSimulatorManager::LinksOfFigure(DEFigure* figure) const {
  std::vector<DEClothActorLink> links;
  if (!figure) return links;
  for (const auto& s : fSimulators) {
    for (DEClothActorLink& link : s->FigureLinksOf(figure)) links.push_back(std::move(link));
    for (long i = 0; i < figure->NumActors(); ++i)
      if (DEActor3D* part = figure->ActorAt(i))
        for (DEClothActorLink& link : s->LinksOf(part)) {
          link.part = part->GetInternalName();
          links.push_back(std::move(link));
        }
  }
  return links;
}

void DEClothSimulatorManager::RelinkFigure(DEFigure* figure, const std::vector<DEClothActorLink>& links) {
  if (!figure) return;
  for (const auto& s : fSimulators)
    for (DEClothAddedFigure& f : s->AddedFigures())
      if (!f.figure && f.name.Cmp(figure->Name().c_str()) == 0) f.figure = figure;
  // Front places first, so that each entry finds the ones before it back.
  std::vector<DEClothActorLink> ordered = links;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const DEClothActorLink& a, const DEClothActorLink& b) { return a.place < b.place; });
  for (const DEClothActorLink& link : ordered) {
    DEClothSimulator* s = FindSimulator(link.simulator.c_str());
    if (!s) continue;
    if (link.figure) {
      s->RelinkFigure(figure, link);
      continue;
    }
    // The part of that very name: a figure's parts differ by their number.
    for (long i = 0; i < figure->NumActors(); ++i) {
      DEActor3D* part = figure->ActorAt(i);
      if (part && link.part == part->GetInternalName()) {
        s->Relink(part, link);
        break;
      }
    }
  }
}

void DEClothSimulatorManager::ForgetFigure(DEFigure* figure) {
  if (!figure) return;
  // Its body parts go with it, and a simulator may name any of them, not
  // only the root its cloth object is kept by.
  ForgetActor(figure->RootActor());
  for (long i = 0; i < figure->NumActors(); ++i) ForgetActor(figure->ActorAt(i));
  // An added figure keeps its record, by name, for an undo to find again.
  for (const auto& s : fSimulators)
    for (DEClothAddedFigure& f : s->AddedFigures())
      if (f.figure == figure) {
        f.name = figure->Name();
        f.figure = nullptr;
      }
  auto gone = [figure](const std::unique_ptr<DEFigureSubUnimesh>& m) { return m->Figure() == figure; };
  fSubUnimeshes.erase(std::remove_if(fSubUnimeshes.begin(), fSubUnimeshes.end(), gone), fSubUnimeshes.end());
}

// ---------------------------------------------------------------------------
// Reader

namespace {

DEClothSimulator* Current(DEParser* parser) {
  DEScene* scene = parser ? parser->Scene() : nullptr;
  DEClothSimulatorManager* m = scene ? scene->ClothSimulatorManager() : nullptr;
  return m ? m->CurSimulator() : nullptr;
}

DEActor3D* ResolveActor(DEScene* scene, const char* name) {
  DEActor3D* a = DE_FindAnyNamedActorItem(scene, name);
  if (a || !scene) return a;
  // The scene's lookup matches names up to their figure number: a part's
  // name whose figure the scene does not hold ("chest:9") would take the
  // part of that name of another figure, which the entry never named.
  if (strchr(name, ':')) return scene->GetActorByExtactInternalName(name);
  return scene->GetActorByInternalNameExactFirst(name);
}

void Warn(const char* format, const char* name) {
  std::string text = format;
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, name);
  bWarning(text.c_str());
}

// Reads and drops one number.
void* Cmd_dropFloat(BFile* file, DEParser*, char*, char*, void*) {
  float v;
  file->getfloat(&v);
  return nullptr;
}
void* Cmd_dropInt(BFile* file, DEParser*, char*, char*, void*) {
  int v;
  file->getint(&v);
  return nullptr;
}

void* Cmd_groups(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  char line[1024];
  DEReadLineInto(file, line, sizeof line, true);
  DEClothSimulator* sim = Current(parser);
  DESimObject* o = sim ? sim->SimObjectFromActor(sim->currentActor) : nullptr;
  if (!o) return nullptr;
  std::vector<std::string>* list = nullptr;
  if (strcmp(keyword, "fixOnBodyGroups") == 0) list = &o->fixOnBodyGroups;
  else if (strcmp(keyword, "choreGraphedGroups") == 0) list = &o->choreographedGroups;
  else if (strcmp(keyword, "transformGroups") == 0) list = &o->transformGroups;
  else list = &o->dynamicGroups;
  for (const std::string& n : SplitNames(line)) DESimObject::AddUnique(*list, n);
  return nullptr;
}

// The first count whole numbers of a keyword's line into out (count at most
// 2). A word that is no number ("nan", "inf") or a number past the int range
// (2147483648, which the scan would have wrapped to -2147483648) is refused
// with a warning naming the keyword, and none of the numbers is taken.
bool LineInts(BFile* file, const char* keyword, const char* line, int* out, int count) {
  long long values[2] = {0, 0};
  const char* p = line;
  for (int i = 0; i < count && i < 2; ++i) {
    while (*p == ' ' || *p == '\t') ++p;
    const char* word = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    const std::string text(word, p);
    if (text.empty()) {
      DEWarnValue(file, keyword, "has too few numbers; the values are not taken");
      return false;
    }
    char* end = nullptr;
    errno = 0;
    values[i] = strtoll(text.c_str(), &end, 10);
    if (end == text.c_str()) {
      DEWarnValue(file, keyword,
                  BString::Format("has the value %s, which is not a number; the values are not taken", text.c_str())
                      .c_str());
      return false;
    }
    if (errno == ERANGE || values[i] < INT_MIN || values[i] > INT_MAX) {
      DEWarnValue(file, keyword,
                  BString::Format("has the value %s, which is past the frames a scene can hold; "
                                  "the values are not taken",
                                  text.c_str())
                      .c_str());
      return false;
    }
  }
  for (int i = 0; i < count && i < 2; ++i) out[i] = static_cast<int>(values[i]);
  return true;
}

void* Cmd_transition(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  char line[1024];
  DEReadLineInto(file, line, sizeof line, true);
  int v = 0;
  if (!LineInts(file, keyword, line, &v, 1)) return nullptr;
  DEClothSimulator* sim = Current(parser);
  DESimObject* o = sim ? sim->SimObjectFromActor(sim->currentActor) : nullptr;
  if (!o) return nullptr;
  o->transitionFrames = v;
  sim->transitionFrames = v;
  return nullptr;
}

const char* const kClothFloats[] = {
    "U_Bend_Resistance", "V_Bend_Resistance", "U_Stretch_Resistance", "V_Stretch_Resistance", "Shear_Resistance",
    "U_Scale", "V_Scale", "Density", "Thickness", "Spring_Resistance", "Air_Damping", "Dynamic_Friction",
    "Static_Friction", "Friction_Velocity_Cutoff", "Cloth_Cloth_Force", "U_Bend_Rate", "V_Bend_Rate",
    "Cloth_Cloth_Friction", "Damping_Stretch"};
const char* const kClothInts[] = {"get_friction_from_solid", "Use_Edge_Springs", "anisotropic"};

void ParseClothEntry(BFile* file, DEParser* parser, DESimObject* object, bool withTransition) {
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(object);
  for (const char* k : {"fixOnBodyGroups", "choreGraphedGroups", "transformGroups", "dynamicGroups"})
    sub.AddCommand(k, Cmd_groups, false);
  if (withTransition) sub.AddCommand("transition", Cmd_transition, false);
  for (const char* k : kClothFloats) sub.AddCommand(k, Cmd_dropFloat, false);
  for (const char* k : kClothInts) sub.AddCommand(k, Cmd_dropInt, false);
  sub.ParseAsciiStream(file);
}

// Reads an entry's actor name; the actor, or null after the warning (the
// entry's block is then skipped as unclaimed).
DEActor3D* EntryActor(BFile* file, DEParser* parser, const char* warning, DEClothSimulator** sim) {
  char name[1024];
  DEReadLineInto(file, name, sizeof name, true);
  *sim = Current(parser);
  if (!*sim) return nullptr;
  DEActor3D* actor = ResolveActor(parser->Scene(), name);
  if (!actor) Warn(warning, name);
  return actor;
}

void* Cmd_clothProp(BFile* file, DEParser* parser, char*, char*, void*) {
  DEClothSimulator* sim = nullptr;
  DEActor3D* actor = EntryActor(file, parser, "Cannot find cloth prop [ %s ]", &sim);
  if (!actor) return nullptr;
  sim->currentActor = actor;
  ParseClothEntry(file, parser, sim->AddClothActor(actor), true);
  return nullptr;
}

void* Cmd_clothFigure(BFile* file, DEParser* parser, char*, char*, void*) {
  char name[1024];
  DEReadLineInto(file, name, sizeof name, true);
  DEClothSimulator* sim = Current(parser);
  if (!sim || !parser->Scene()) return nullptr;
  DEFigure* figure = parser->Scene()->GetFigureByName(name);
  if (!figure) {
    Warn("Cannot find figure [ %s ]", name);
    return nullptr;
  }
  if (!figure->RootActor()) return nullptr;
  sim->currentActor = figure->RootActor();
  ParseClothEntry(file, parser, sim->AddClothFigure(figure), false);
  return nullptr;
}

const char* const kBodyFloats[] = {"collision_depth", "collision_offset", "Dynamic_Friction", "Static_Friction"};

void* Cmd_bodyProp(BFile* file, DEParser* parser, char*, char*, void*) {
  DEClothSimulator* sim = nullptr;
  DEActor3D* actor = EntryActor(file, parser, "Cannot find body prop [ %s ]", &sim);
  if (!actor) return nullptr;
  sim->AddCollisionActor(actor);
  DEParser sub;
  sub.SetScene(parser->Scene());
  for (const char* k : kBodyFloats) sub.AddCommand(k, Cmd_dropFloat, false);
  sub.ParseAsciiStream(file);
  return nullptr;
}

bool BarePartName(const std::string& name, std::string* bare) {
  std::string stem = name;
  const size_t colon = stem.rfind(':');
  if (colon != std::string::npos) stem.resize(colon);
  for (const char* part : {"head", "lHand", "rHand", "lFoot", "rFoot"})
    if (stem == part) {
      *bare = part;
      return true;
    }
  return false;
}

void* Cmd_ignoreBodyParts(BFile* file, DEParser* parser, char*, char*, void*) {
  std::vector<char> line(8192);
  DEReadLineInto(file, line.data(), static_cast<int>(line.size()), true);
  DEClothAddedFigure* record = parser ? static_cast<DEClothAddedFigure*>(parser->Data()) : nullptr;
  if (!record) return nullptr;
  for (const std::string& n : SplitNames(line.data())) {
    std::string bare;
    if (record->ignoredBodyParts.size() < kMaxGroupNames)
      record->ignoredBodyParts.push_back(BarePartName(n, &bare) ? bare : n);
  }
  return nullptr;
}

void* Cmd_addFigure(BFile* file, DEParser* parser, char*, char*, void*) {
  char name[1024];
  DEReadLineInto(file, name, sizeof name, true);
  DEClothSimulator* sim = Current(parser);
  if (!sim || !parser->Scene()) return nullptr;
  // Figures keep no attribute list, so a figure is found by its name alone.
  DEFigure* figure = parser->Scene()->GetFigureByName(name);
  if (!figure) {
    Warn("Cannot find figure [ %s ]", name);
    return nullptr;
  }
  DEClothAddedFigure record;
  record.name = name;
  record.figure = figure;
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(&record);
  sub.AddCommand("ignorebodyparts", Cmd_ignoreBodyParts, false);
  for (const char* k : kBodyFloats) sub.AddCommand(k, Cmd_dropFloat, false);
  sub.AddCommand("fromZeroPose", Cmd_dropFloat, false);
  sub.ParseAsciiStream(file);
  // Kept so that saving the scene writes the entry again.
  if (sim->AddedFigures().size() < kMaxGroupNames) sim->AddedFigures().push_back(record);
  return nullptr;
}

void* Cmd_frameRange(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  char line[1024];
  DEReadLineInto(file, line, sizeof line, true);
  int range[2] = {0, 0};
  DEClothSimulator* sim = Current(parser);
  if (!sim || !LineInts(file, keyword, line, range, 2)) return nullptr;
  sim->startFrame = range[0];
  sim->endFrame = range[1];
  return nullptr;
}

// A step past the float range would be kept as infinite and saved as "inf",
// which reads back as no number: it is refused with a warning, as the
// channel readers refuse theirs, and the step stays.
void* Cmd_dravoStep(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  float v = 0;
  DEClothSimulator* sim = Current(parser);
  if (DEReadFiniteFloat(file, keyword, &v) && sim) sim->step = v;
  return nullptr;
}

void* Cmd_settingFloat(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  float v = 0;
  DEClothSimulator* sim = Current(parser);
  if (DEReadFiniteFloat(file, keyword, &v) && sim && sim->solver) sim->solver->userMaxStepSize = v;
  return nullptr;
}

void* Cmd_settingInt(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  int v = 0;
  DEClothSimulator* sim = Current(parser);
  if (!file->getint(&v) || !sim) return nullptr;
  const std::string k = keyword;
  if (k == "clothCollision") {
    if (sim->solver) sim->solver->clothCollision = v != 0;
  } else if (k == "cloth_cloth_method") {
    if (sim->solver) sim->solver->clothClothMethod = v;
  } else if (k == "useDefaultProperties") {
    sim->useDefaultProperties = v != 0;
  } else if (k == "solid_vertex_cloth_face_collision") {
    sim->SetSimulatorProperty("VertexFaceCollisionChk", v);
  } else if (k == "solid_edge_cloth_edge_collision") {
    sim->SetSimulatorProperty("EdgeEdgeCollisionChk", v);
  }
  return nullptr;
}

void* Cmd_stitchEngineSetting(BFile* file, DEParser* parser, char*, char*, void*) {
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.AddCommand("userMaxStepSize", Cmd_settingFloat, false);
  for (const char* k : {"clothCollision", "cloth_cloth_method", "useDefaultProperties",
                        "solid_vertex_cloth_face_collision", "solid_edge_cloth_edge_collision"})
    sub.AddCommand(k, Cmd_settingInt, false);
  sub.ParseAsciiStream(file);
  return nullptr;
}

}  // namespace

void* varnikDocCmd_clothSimulator(BFile* file, DEParser* parser, char*, char*, void*) {
  if (!file || !parser) return nullptr;
  BString name;
  file->readUntilEOLBStr(name, true);
  DEScene* scene = parser->Scene();
  DEClothSimulatorManager* m = scene ? scene->ClothSimulatorManager() : nullptr;
  if (!m || m->Simulators().size() >= kMaxSimulators) return nullptr;  // the block is skipped as unclaimed
  if (name.length() > 1023) name = std::string(name.c_str(), 1023).c_str();
  m->GiveUniqueSimulatorName(name);
  DEClothSimulator* sim = new DEClothSimulator(name.c_str());
  sim->SetScene(scene);
  sim->CreateStitchEngine();
  m->AddSimulator(sim);
  m->SetCurSimulator(sim);
  DEParser sub;
  sub.SetScene(scene);
  sub.SetData(sim);
  sub.AddCommand("clothProp", Cmd_clothProp, false);
  sub.AddCommand("clothFigure", Cmd_clothFigure, false);
  sub.AddCommand("bodyProp", Cmd_bodyProp, false);
  sub.AddCommand("addFigure", Cmd_addFigure, false);
  sub.AddCommand("frameRange", Cmd_frameRange, false);
  sub.AddCommand("dravoStep", Cmd_dravoStep, false);
  sub.AddCommand("stitchEngineSetting", Cmd_stitchEngineSetting, false);
  sub.ParseAsciiStream(file);
  sim->currentActor = nullptr;
  sim->Init();
  return nullptr;
}
