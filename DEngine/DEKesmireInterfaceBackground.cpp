// The scene's background and atmosphere as shader trees on two hidden
// holder props: the trees are made and kept in step with the scene's
// background colour, picture and movie, fitted to the view, and rewired for
// the render-on mode around each render.

#include <cstring>

#include "BCStringHelpers.h"
#include "BDravoPath.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderTree.h"
#include "DEKesmireStdShaderNodes.h"
#include "DEMovie.h"
#include "DEProp.h"
#include "DEScene.h"
#include "DESceneBackground.h"
#include "DEMapInfo.h"
#include "DEMaterialBlock.h"
#include "DETextureHandler.h"
#include "DEVideoShaderNode.h"
#include "PB_Assert.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "XMLStringRes.h"

namespace {

DEHidLineResolver* Resolver() { return static_cast<DEHidLineResolver*>(gHidLineResolver); }

// The scene the holders serve: the interface's own, else the current one.
DEScene* HolderScene(DEScene* own) { return own ? own : DEScene::msCurrentScene; }

void SceneBackgroundColour(DEScene* scene, float rgb[3]) {
  RGBColor colour = {0, 0, 0};
  DE_GetBackgroundColor(scene, &colour);
  rgb[0] = colour.red / 65535.0f;
  rgb[1] = colour.green / 65535.0f;
  rgb[2] = colour.blue / 65535.0f;
}

// Accepts a null input, so a name lookup can be passed straight in and a missing input is simply
// skipped.
void SetTriple(DEKesmireInput* input, float r, float g, float b) {
  if (input) input->SetTheColor(r, g, b);
}

// A scalar goes into all three components of the input. A missing node or an unknown input name is
// skipped without notice.
void SetValue(DEKesmireShaderNode* node, const char* name, float value) {
  if (DEKesmireInput* input = node ? node->InputByInternalName(name) : nullptr) input->SetTheColor(value, value, value);
}

void Flag(DEKesmireShaderNode* node) {
  if (node) node->SetModified(true, 3, false);
}

// Null at any step (no holder, no material, no such layer, no tree) comes back as null, so callers
// need one test. The cast is unchecked: the layer's fShaderTree must really point to a
// DEKesmireShaderTree.
DEKesmireShaderTree* LayerTree(DEActor3D* holder, long layerIndex) {
  MEMaterial* material = holder ? holder->OwnMaterial(0) : nullptr;
  MEMaterialLayer* layer = material ? material->Layer(layerIndex) : nullptr;
  return layer ? static_cast<DEKesmireShaderTree*>(layer->fShaderTree) : nullptr;
}

// The name serves as both display name and internal name, and the kind is what CreateShaderNode
// receives. The coordinates only place the node in the tree's layout.
struct FeedingNode {
  const char* name;
  const char* kind;
  int x, y;
};
// Row order and count matter: WantsSolidBackground reads four rows by index and takes rows 0 and 1
// as the plain colour sources. The names are also repeated as literals in the lookups further
// down, so a rename must reach those too.
const FeedingNode kFeedingNodes[] = {
    {"BG Color", "simple_color", 270, 10},
    {"Black", "simple_color", 270, 110},
    {"BG Picture", "image_map", 270, 180},
    {"BG Movie", "movie", 270, 280},
};

// A holder prop with a material of its own, named after the text resource.
DEActor3D* MakeHolder(DEScene* scene, int minor, const char* internalName) {
  // A holder belongs to the interface's own scene; an interface without one
  // makes holders of no scene, which cannot outlive a scene they point at.
  DESceneObject* object = scene ? DEScene::CreateObject(DESceneObject::kProp, scene, scene->Handler())
                                : new DEProp(DESceneObject::kProp, nullptr, nullptr);
  // The cast yields null both for a null object and for one of another class; deleting null is
  // harmless, so one branch covers both.
  auto* holder = dynamic_cast<DEActor3D*>(object);
  if (!holder) {
    delete object;
    return nullptr;
  }
  holder->IActor3D();
  // The text from the resource names the material and the prop, while the internal name stays the
  // fixed literal whatever the resource says.
  const BString name = DEKesmireLookupName(gXMLStringRes, 85, minor, 1, internalName, internalName, false);
  holder->AddMaterial(name.c_str());
  holder->SetName(name.c_str(), false, true);
  holder->SetInternalName(internalName, false, true);
  return holder;
}

}  // namespace

// Adds only the nodes that are missing, so it can run again on the same tree. Nodes already
// present keep their values, places and links.
void DEEnsureBGShaderTreeNodes(DEKesmireShaderTree* tree, DEKesmireShaderNode* background, DEKesmireInterface* interface) {
  if (!tree || !interface || !background) return;
  float colour[3];
  SceneBackgroundColour(HolderScene(interface->Scene()), colour);
  for (const FeedingNode& row : kFeedingNodes) {
    if (tree->NodeIndexFromInternalName(row.name) >= 0) continue;
    DEKesmireShaderNode* node = DEKesmireInterface::CreateShaderNode(row.kind);
    // A kind that cannot be created is left out and the other rows still go in, which is why later
    // code tests each node for null.
    if (!node) continue;
    node->fDisplayName = row.name;
    // The internal name is the key of the presence test above; without it the next call would add
    // a second copy.
    node->SetInternalName(row.name);
    if (strcmp(row.name, "BG Color") == 0) SetTriple(node->InputByInternalName("Color"), colour[0], colour[1], colour[2]);
    if (strcmp(row.name, "Black") == 0) SetTriple(node->InputByInternalName("Color"), 0.0f, 0.0f, 0.0f);
    Flag(node);
    tree->AddNode(node);
    node->SetLoc(row.x, row.y);
    // The background is wired to the colour node only when that node has just been made. Doing it
    // on each call would throw away a link to the picture or the movie.
    if (strcmp(row.name, "BG Color") == 0) {
      DEKesmireInput* color = background->InputByInternalName("Color");
      SetTriple(color, 1.0f, 1.0f, 1.0f);
      Flag(background);
      if (color) color->SetNodeOutputViaIncomingNode(node);
    }
  }
}

// Carries the scene's colour into the trees, the opposite direction to UpdateDravoWithBGShader.
// That method raises the flag tested here while it sets the scene's colour, so a call coming back
// from the change ends at once instead of looping. The holders are made on the first call that
// gets past the flag.
void DEKesmireInterface::UpdateBGShaderFromDravo() {
  if (mUpdatingBackgroundColor) return;
  DEScene* scene = HolderScene(mScene);
  if (!mBackgroundHolder) mBackgroundHolder = MakeHolder(mScene, 75, "Background");
  if (!mAtmosphereHolder) mAtmosphereHolder = MakeHolder(mScene, 76, "Atmosphere");
  if (MEMaterial* material = mBackgroundHolder ? mBackgroundHolder->OwnMaterial(0) : nullptr) {
    float colour[3];
    SceneBackgroundColour(scene, colour);
    // Colour goes to every layer that has a "Background" node, whereas the picture, movie and
    // render methods work on layer 0 alone.
    for (long i = 0; i < material->NumLayers(); ++i) {
      DEKesmireShaderTree* tree = LayerTree(mBackgroundHolder, i);
      DEKesmireShaderNode* background = tree ? tree->Node("Background", false) : nullptr;
      if (!background) continue;
      DEEnsureBGShaderTreeNodes(tree, background, this);
      if (DEKesmireShaderNode* bgColor = tree->Node("BG Color", false)) {
        SetTriple(bgColor->InputByInternalName("Color"), colour[0], colour[1], colour[2]);
        Flag(bgColor);
      }
    }
    UpdateMaterial(material, true, mBackgroundHolder);
  }
  if (MEMaterial* material = mAtmosphereHolder ? mAtmosphereHolder->OwnMaterial(0) : nullptr)
    UpdateMaterial(material, true, mAtmosphereHolder);
}

// A path stores the picture and links it to the root's Color input; a null path empties the source
// and links Color back to "BG Color". The holder must exist already, since it is not made here.
// The path member is updated before the tree is looked up, so it changes even if a later step
// gives up.
void DEKesmireInterface::SetBackgroundPicture(const char* path, int width, int height, bool autoFit) {
  if (!mBackgroundHolder) return;
  mBGPicturePath = path ? path : "";
  DEKesmireShaderTree* tree = LayerTree(mBackgroundHolder, 0);
  if (!tree) return;
  DEKesmireShaderNode* picture = tree->Node("BG Picture", false);
  // A missing picture node is made only while the current scene has its fKesmire set; otherwise
  // the call ends with the tree unchanged.
  if (!picture) {
    DEScene* current = DEScene::msCurrentScene;
    if (!current || !current->fKesmire) return;
    picture = CreateShaderNode("image_map");
    if (!picture) return;
    picture->SetLoc(270, 180);
    tree->AddNode(picture);
    tree->GiveNodeUniqueName(picture, true);
  }
  DEKesmireInput* source = picture->InputByInternalName("Image_Source");
  if (!source) return;
  // The root may be null here. The source string and the sizes are still stored in that case, and
  // only the linking is skipped.
  DEKesmireShaderNode* root = tree->RootNodeForCurrentRenderEngine(false);
  DEKesmireInput* rootColor = root ? root->InputByInternalName("Color") : nullptr;
  if (path) {
    source->SetTheString(path);
    if (gTextureHandler) gTextureHandler->AddTextureMap(path, nullptr);
    // AdjustBGPictForAspectRatio works from these sizes later, so they must describe the picture
    // just set.
    mBGPictureWidth = width;
    mBGPictureHeight = height;
    SetValue(picture, "Image_Mapped", 1.0f);
    float colour[3];
    SceneBackgroundColour(HolderScene(mScene), colour);
    SetTriple(picture->InputByInternalName("Background"), colour[0], colour[1], colour[2]);
    // False leaves the input at its present value; it does not write zero.
    if (autoFit) SetValue(picture, "Auto_Fit", 1.0f);
    if (rootColor) rootColor->SetNodeOutputViaIncomingNode(picture);
    if (root) root->UpdateDravoMaterial();
    tree->SetModified(true, 15);
  } else {
    source->SetTheString("");
    if (DEKesmireShaderNode* bgColor = tree->Node("BG Color", false)) {
      if (rootColor) rootColor->SetNodeOutputViaIncomingNode(bgColor);
      tree->SetModified(true, 3);
    }
  }
}

// Does nothing if the tree has no "BG Movie" node or if that node is not a DEVideoShaderNode.
void DEKesmireInterface::ClearBackgroundMovie() {
  DEKesmireShaderTree* tree = LayerTree(mBackgroundHolder, 0);
  long index = tree ? tree->NodeIndexFromInternalName("BG Movie") : -1;
  if (auto* node = index >= 0 ? dynamic_cast<DEVideoShaderNode*>(tree->Node(index)) : nullptr) node->ClearMovie();
}

// Takes the movie named in the shader tree over to the scene's timeline, but only if the movie
// node is what feeds the background colour.
void DEKesmireInterface::SyncBackgroundMovie() {
  DEScene* scene = HolderScene(mScene);
  DEMovie* timeline = scene ? scene->fMovie : nullptr;
  DEKesmireShaderTree* tree = timeline ? LayerTree(mBackgroundHolder, 0) : nullptr;
  // The tree is looked up only when there is a timeline, so this one test covers both being
  // absent.
  if (!tree) return;
  const long index = tree->NodeIndexFromInternalName("BG Movie");
  DEKesmireShaderNode* node = index >= 0 ? tree->Node(index) : nullptr;
  if (!node) return;
  DEKesmireInput* source = node->InputByInternalName("Video_Source");
  if (!source) {
    PB_CallAssert_(__FILE__, __LINE__);
    return;
  }
  const char* path = source->GetTheString();
  if (!path || EmptyMapFilePath(path)) return;
  DEKesmireShaderNode* root = tree->Node(0L);
  DEKesmireInput* colour = root ? root->InputByInternalName("Color") : nullptr;
  // A movie node can hold a path while the colour or the picture is the one linked. The timeline
  // is then left as it is.
  if (!colour || colour->IncomingNode(true) != node) return;
  // The flags change only after a successful load, and the picture flag goes off as the movie flag
  // goes on.
  if (timeline->LoadBGMovieFromFullPath(BDravoPath(path, BPath::kPosixPath))) {
    timeline->fBackgroundMovieOn = 1;
    gBGPicOn = false;
  }
}

// The two size arguments are unused; width and height are read from the movie that the node opens.
// A null path releases the timeline's movie and ends there, without touching the tree.
void DEKesmireInterface::SetBackgroundMovie(const char* path, int, int) {
  DEScene* scene = HolderScene(mScene);
  DEMovie* timeline = scene ? scene->fMovie : nullptr;
  // The timeline gives up its counted reference, and the pointer is cleared with it so that the
  // released movie is not used through the timeline.
  if (timeline && timeline->fBackgroundMovie) {
    static_cast<DEVideoShaderMovie*>(timeline->fBackgroundMovie)->Decrement();
    timeline->fBackgroundMovie = nullptr;
  }
  DEKesmireShaderTree* tree = path && mBackgroundHolder ? LayerTree(mBackgroundHolder, 0) : nullptr;
  auto* node = tree ? dynamic_cast<DEVideoShaderNode*>(tree->Node("BG Movie", false)) : nullptr;
  DEKesmireInput* source = node ? node->InputByInternalName("Video_Source") : nullptr;
  if (!source) return;
  const char* held = source->GetTheString();
  if (held && strcmp(held, path) == 0 && timeline && node->Movie() &&
      node->Movie() == static_cast<DEVideoShaderMovie*>(timeline->fBackgroundMovie))
    return;
  source->SetTheString(path);
  SetValue(node, "Image_Mapped", 1.0f);
  float colour[3];
  SceneBackgroundColour(scene, colour);
  SetTriple(node->InputByInternalName("Background"), colour[0], colour[1], colour[2]);
  // The path has to be in place before the node is marked and updated, and the movie is read from
  // the node only after that.
  node->SetModified(true, 3, true);
  node->UpdateDravoMaterial();
  if (DEVideoShaderMovie* movie = node->Movie()) {
    mBGMovieName = movie->FileName();
    mBGMovieWidth = movie->Width();
    mBGMovieHeight = movie->Height();
    // The timeline holds its own reference to the same shared movie.
    if (timeline) timeline->LoadBGMovieFromFullPath(BDravoPath(movie->FileName().c_str(), BPath::kPosixPath));
  }
  DEKesmireShaderNode* root = tree->RootNodeForCurrentRenderEngine(false);
  if (DEKesmireInput* ambient = root ? root->AmbientColorInput() : nullptr) {
    ambient->SetNodeOutputViaIncomingNode(node);
    Flag(root);
  }
  // Comes after the sizes are stored, because the fit is computed from them.
  AdjustBGMovieForAspectRatio();
}

namespace {

// Scales and offsets that fit a w x h picture into a view W x H.
void FitNode(DEScene* scene, DEKesmireShaderNode* node, int64_t w, int64_t h) {
  // The height is a divisor below, so a zero or negative one leaves the node's present scales
  // alone.
  if (!node || h <= 0) return;
  // Without a scene the view counts as square, which makes V equal to 1.
  float W = 200.0f, H = 200.0f;
  if (scene) {
    BRect frame = {0, 0, 0, 0};
    scene->GetViewFrame(&frame);
    W = static_cast<float>(frame.right - frame.left);
    H = static_cast<float>(frame.bottom - frame.top);
  }
  // Both sides must be positive: H divides here and V divides later. An empty or inverted frame
  // changes nothing.
  if (!(H > 0.0f) || !(W > 0.0f)) return;
  // P is the picture's aspect ratio and V the view's. In the units below the view's shorter side
  // is 1, so a wide view spans V by 1 and a tall one 1 by 1/V. Each branch keeps u / v equal to P.
  const float P = static_cast<float>(w) / static_cast<float>(h);
  const float V = W / H;
  float u, v;
  // The view is wider than the picture, so the picture fills the height. A 1600 x 900 view (V =
  // 1.778) with an 800 x 600 picture (P = 1.333) gives u = 1.333 and v = 1. A 600 x 800 view (V =
  // 0.75) with P = 0.5 gives u = 0.667 and v = 1.333.
  if (V > P) {
    if (V > 1.0f) {
      u = (P / V) * V;
      v = 1.0f;
    } else {
      u = P / V;
      v = 1.0f / V;
    }
  } else {
    // The picture is at least as wide in proportion as the view, so it fills the width. With V =
    // 1.778 and P = 2, u is 1.778 and v is 0.889.
    u = V > 1.0f ? V : 1.0f;
    v = V > 1.0f ? V / P : 1.0f / P;
  }
  SetValue(node, "U_Scale", u);
  // Half of what the scale leaves of 1 centres the picture. The offset is negative once the scale
  // passes 1: u = 1.778 gives -0.389, while v = 0.889 gives 0.056.
  SetValue(node, "U_Offset", static_cast<float>((1.0 - u) * 0.5));
  SetValue(node, "V_Scale", v);
  SetValue(node, "V_Offset", static_cast<float>((1.0 - v) * 0.5));
  SetValue(node, "Auto_Fit", 1.0f);
}

}  // namespace

void DEKesmireInterface::AdjustBGPictForAspectRatio() {
  DEKesmireShaderTree* tree = LayerTree(mBackgroundHolder, 0);
  if (tree) FitNode(HolderScene(mScene), tree->Node("BG Picture", false), mBGPictureWidth, mBGPictureHeight);
}

void DEKesmireInterface::AdjustBGMovieForAspectRatio() {
  DEKesmireShaderTree* tree = LayerTree(mBackgroundHolder, 0);
  if (tree) FitNode(HolderScene(mScene), tree->Node("BG Movie", false), mBGMovieWidth, mBGMovieHeight);
}

// True only in render-on modes 2 and 3, with all four feeding nodes present and the background's
// Color fed by neither "BG Color" nor "Black".
bool DEKesmireInterface::WantsSolidBackground() {
  DEHidLineResolver* resolver = Resolver();
  if (!resolver || (resolver->fRenderOnMode != 2 && resolver->fRenderOnMode != 3)) return false;
  DEKesmireShaderTree* tree = LayerTree(mBackgroundHolder, 0);
  DEKesmireShaderNode* background = tree ? tree->Node("Background", false) : nullptr;
  DEKesmireInput* color = background ? background->InputByInternalName("Color") : nullptr;
  if (!color) return false;
  DEKesmireShaderNode* nodes[4];
  for (int i = 0; i < 4; ++i) {
    nodes[i] = tree->Node(kFeedingNodes[i].name, false);
    if (!nodes[i]) return false;
  }
  // An unlinked Color gives a null feeder. Since the four nodes are known to be non-null, that
  // also differs from both and the answer is true.
  DEKesmireShaderNode* feeder = color->IncomingNode(false);
  return feeder != nodes[0] && feeder != nodes[1];
}

// Saves the background node's inputs and link, then rewires them for the render-on mode;
// RestoreBackgroundNodesFromRender undoes it after the render. The flag is cleared first and set
// only once everything is saved, so a preparation that stops early makes the restore do nothing.
// Two preparations in a row would save the rewired state over the real one.
void DEKesmireInterface::PrepareBackgroundNodesForRender() {
  mBackgroundNodesPrepared = false;
  DEHidLineResolver* resolver = Resolver();
  if (!resolver || !mBackgroundHolder) return;
  mBackgroundHolder->ApplyParms();
  DEKesmireShaderTree* tree = LayerTree(mBackgroundHolder, 0);
  DEKesmireShaderNode* background = tree ? tree->Node("Background", false) : nullptr;
  DEKesmireInput* color = background ? background->InputByInternalName("Color") : nullptr;
  if (!color) return;
  DEKesmireShaderNode* bgColor = tree->Node("BG Color", false);
  DEKesmireShaderNode* black = tree->Node("Black", false);
  DEKesmireShaderNode* picture = tree->Node("BG Picture", false);
  DEKesmireShaderNode* movie = tree->Node("BG Movie", false);
  if (!bgColor || !black || !picture || !movie) return;
  DEScene* scene = HolderScene(mScene);
  // The time is moved up by one for the node, so time 0 asks for frame 1. This is set in every
  // mode and is not among the values restored.
  if (scene && scene->fMovie) SetValue(movie, "Frame_Number", static_cast<float>(scene->fMovie->MovieTime() + 1));
  DEKesmireInput* diffuse = background->InputByInternalName("Diffuse_Color");
  DEKesmireInput* highlight = background->InputByInternalName("Highlight_Color");
  if (!diffuse || !highlight) return;
  // The copy length comes from the member arrays, so the inputs' fValues must hold at least that
  // many bytes.
  memcpy(mSavedDiffuseColor, diffuse->fValues, sizeof mSavedDiffuseColor);
  memcpy(mSavedHighlightColor, highlight->fValues, sizeof mSavedHighlightColor);
  memcpy(mSavedBackgroundColor, color->fValues, sizeof mSavedBackgroundColor);
  // Must be read before the switch below relinks Color, or the original link would be lost.
  mSavedColorSource = color->IncomingNode(false);
  mBackgroundNodesPrepared = true;
  // Links one source to Color at full white and blacks out the diffuse and highlight colours,
  // leaving Color as the only one of the three inputs that is not black.
  const auto showOnly = [&](DEKesmireShaderNode* source) {
    color->SetNodeOutputViaIncomingNode(source);
    SetTriple(color, 1.0f, 1.0f, 1.0f);
    SetTriple(diffuse, 0.0f, 0.0f, 0.0f);
    SetTriple(highlight, 0.0f, 0.0f, 0.0f);
    Flag(background);
  };
  switch (resolver->fRenderOnMode) {
    case 0:
      showOnly(black);
      break;
    case 1:
      showOnly(bgColor);
      break;
    case 2: {
      // This mode asks the current scene, not the holder's scene, what to show. A movie wins over
      // a picture, and with neither the wiring stays as it was.
      DEScene* current = DEScene::msCurrentScene;
      if (!current) break;
      if (current->fMovie && current->fMovie->fBackgroundMovie)
        showOnly(movie);
      else if (current->fBackgroundImage)
        showOnly(picture);
      break;
    }
    // Mode 3 and the rest keep the existing wiring. The restore still runs for them and writes the
    // saved values back.
    default:
      break;
  }
}

void DEKesmireInterface::RestoreBackgroundNodesFromRender() {
  if (!mBackgroundNodesPrepared) return;
  // Cleared before the remaining checks, so one preparation is answered by at most one restore,
  // even if that restore stops early.
  mBackgroundNodesPrepared = false;
  if (!Resolver() || !mBackgroundHolder) return;
  DEKesmireShaderTree* tree = LayerTree(mBackgroundHolder, 0);
  DEKesmireShaderNode* background = tree ? tree->Node("Background", false) : nullptr;
  if (!background) return;
  DEKesmireInput* color = background->InputByInternalName("Color");
  DEKesmireInput* diffuse = background->InputByInternalName("Diffuse_Color");
  DEKesmireInput* highlight = background->InputByInternalName("Highlight_Color");
  if (!color || !diffuse || !highlight) return;
  SetTriple(diffuse, mSavedDiffuseColor[0], mSavedDiffuseColor[1], mSavedDiffuseColor[2]);
  SetTriple(highlight, mSavedHighlightColor[0], mSavedHighlightColor[1], mSavedHighlightColor[2]);
  SetTriple(color, mSavedBackgroundColor[0], mSavedBackgroundColor[1], mSavedBackgroundColor[2]);
  // The saved source may have left the tree since; only a node still in it
  // is linked again.
  DEKesmireShaderNode* source = mSavedColorSource;
  if (source && tree->NodeIndex(source, false, nullptr) < 0) source = nullptr;
  color->SetNodeOutputViaIncomingNode(source);
  Flag(background);
}

// Carries the tree's "BG Color" value to the scene. The holder's parameters are applied first, so
// the value is read after they have taken effect.
void DEKesmireInterface::UpdateDravoWithBGShader() {
  if (!mBackgroundHolder) return;
  mBackgroundHolder->ApplyParms();
  DEKesmireShaderTree* tree = LayerTree(mBackgroundHolder, 0);
  if (!tree || !tree->Node("Background", false)) return;
  DEKesmireShaderNode* bgColor = tree->Node("BG Color", false);
  DEKesmireInput* color = bgColor ? bgColor->InputByInternalName("Color") : nullptr;
  if (!color) return;
  // The flag must be raised around this one call and lowered right after it; left raised, it would
  // make every later UpdateBGShaderFromDravo return at once.
  mUpdatingBackgroundColor = true;
  DE_SetBackgroundColor(HolderScene(mScene), color->fValues[0], color->fValues[1], color->fValues[2]);
  mUpdatingBackgroundColor = false;
}

// Flattens layer 0 of a holder into render records. Null means there is nothing to render: no
// tree, world or nodes, no root when one is required first, or a flattening that failed or came
// out empty.
TR_shaderTree_* DEKesmireInterface::HolderRenderTree(DEActor3D* holder, bool rootFirst) {
  DEKesmireShaderTree* tree = LayerTree(holder, 0);
  if (!tree || !mWorld || tree->NumNodes() == 0) return nullptr;
  DEKesmireOptions* options = KesmireOptionsPtr();
  // A gamma of 1 stands in when there are no options or gamma is switched off. Textures and tree
  // get the same value.
  const float gamma = options && options->useGamma ? options->gamma : 1.0f;
  DEResolveTreeTextures(HolderScene(mScene), tree, gamma);
  if (rootFirst) {
    // Links are kept by node, not by place, so the root may move to the
    // front of the list; the flattened records then begin with it.
    DEKesmireShaderNode* root = tree->Root(BRenderEngines::kScanline, true);
    // Minus one means no root and 0 means it already leads; only a later place needs a move. A
    // root at 2 goes to 0, and the nodes at 0 and 1 shift to 1 and 2. The new order stays in the
    // tree after the call.
    const long at = root ? tree->NodeIndex(root, false, nullptr) : -1;
    if (at > 0) {
      tree->RemoveNode(static_cast<int>(at));
      tree->InsertNode(0, root);
    }
    if (!root) return nullptr;
  }
  if (!tree->MakeTR_shaderTree(mWorld, gamma)) return nullptr;
  TR_shaderTree_* made = tree->RenderTree();
  if (!made || made->numNodes <= 0) return nullptr;
  // Confirms the result after flattening: a caller that asked for the root first gets null rather
  // than records that begin with another node.
  if (rootFirst && tree->RootSlot() != 0) return nullptr;
  return made;
}

// Brings the current scene's picture and movie in line with the tree. The two are decided
// separately: the picture by the material's texture index, the movie by the node feeding the
// root's Color.
void DEUpdateSceneBackgroundFromTree(DEKesmireShaderNode* root, MEMaterial* material) {
  DEScene* scene = DEScene::msCurrentScene;
  if (!root || !scene) return;
  DEKesmireInput* color = root->InputByInternalName("Color");
  DEKesmireShaderNode* feeder = color ? color->IncomingNode(false) : nullptr;
  // Only an index above zero counts as a picture; zero and negative values mean there is none.
  const bool picture = root->Tree() && material && material->fTextureMapIndex > 0;
  DEKesmireInput* video = feeder && strcmp(feeder->ComponentName(), "movie") == 0
                              ? feeder->InputByInternalName("Video_Source")
                              : nullptr;
  const char* moviePath = video ? video->GetTheString() : nullptr;
  const bool movie = moviePath && !EmptyMapFilePath(moviePath);
  if (picture) {
    DEMapInfo* info =
        gTextureHandler ? gTextureHandler->GetTextureByIndex(static_cast<unsigned long>(material->fTextureMapIndex)) : nullptr;
    // If the texture or its path cannot be found, the scene keeps the image it had, since clearing
    // happens only when the material has no picture at all.
    if (info && info->FullPath() && *info->FullPath()) {
      scene->LoadBackgroundImage(info->FullPath(), 0, false, false);
      gBGPicOn = true;
      scene->fBGPicture = true;
    }
  } else if (scene->fBackgroundImage) {
    scene->ClearBG(false);
  }
  if (DEMovie* timeline = scene->fMovie) {
    // Without a movie only the on flag is dropped; the timeline's movie pointer is not touched
    // here.
    if (movie)
      timeline->LoadBGMovieFromFullPath(BDravoPath(moviePath, BPath::kPosixPath));
    else
      timeline->fBackgroundMovieOn = 0;
  }
}
