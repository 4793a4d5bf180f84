// The shader-tree text file: a line-oriented description of a render shader
// tree (versions "2.01" and "2.1") read node by node, every node checked
// against the world's shader-component table before it is accepted.
//
// Shader names are bare file names in the current (shader) folder, and the
// image files named by "Image_Source" inputs are only looked for inside the
// shader folder and the texture folder: a file never leads the loader to a
// path outside them.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "TR_Platform.h"
#include "TR_Shading.h"
#include "TR_World.h"

namespace {

enum { kLineBytes = 1024, kCustomDataBytes = 64 };
// Upper limits of the counts a file may give: far above any real tree, and
// low enough that a corrupt count cannot ask for gigabytes.
enum { kMaxNodes = 16384, kMaxInputs = 4096 };

// The 64 bytes of a node's editor data as the file fills them.
struct EditorData {
  char name[32];
  float loc[2];
  uint8_t editorExtra[8];
  uint8_t status[4];
  uint8_t padding[4];
  void* sceneNode;
};
static_assert(sizeof(EditorData) == kCustomDataBytes, "editor data is 64 bytes");

// Copies at most size - 1 bytes of the text between first and last (not
// included) into field, always terminated.
void copyCut(char* field, size_t size, char const* first, size_t length) {
  if (length >= size) length = size - 1;
  memcpy(field, first, length);
  field[length] = 0;
}

// The token without its first and last character (its quotes).
void unquoteInto(char* field, size_t size, char const* token) {
  const size_t n = strlen(token);
  if (n < 2) {
    field[0] = 0;
    return;
  }
  copyCut(field, size, token + 1, n - 2);
}

// Whether a relative path stays below the folder it is taken in: not
// absolute, not empty, and no "." or ".." step.
bool staysInside(std::string const& path) {
  if (path.empty() || path[0] == '/') return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string step = path.substr(start, end - start);
    if (step.empty() || step == "." || step == "..") return false;
    start = end + 1;
  }
  return true;
}

void freeNode(SMP_node& node) {
  for (int k = 0; node.inputs && k < node.inputSize; ++k) {
    free(node.inputs[k].inputName);
    free(node.inputs[k].theString);
  }
  free(node.inputs);
  free(node.customData);
  node.inputs = nullptr;
  node.inputSize = 0;
  node.customData = nullptr;
}

struct Loader {
  TR_World* world;
  TR_shaderTree_* tree;
  FILE* file;
  std::string folder;
  char line[kLineBytes];
  bool allocatedNodes = false;

  bool nextLine() { return TR_platform_fgets(line, kLineBytes, file) != nullptr; }

  // Frees the node array this load made (a second count or shader block).
  void dropNodes() {
    if (allocatedNodes) SMP_disposeShader2(tree);
    allocatedNodes = false;
  }

  void resolveImage(SMP_input& input, char const* value, size_t length);
  int readNode(int index);
  bool checkNode(SMP_node const& node, char const* kind);
  int run();
};

// The value v of an image source: kept as written when the host knows it
// or an image file of that name can be found in the shader or texture
// folder; dropped (with the colour (-1, -1, -1)) otherwise.
void Loader::resolveImage(SMP_input& input, char const* value, size_t length) {
  input.inputType = SMP_InputString;
  free(input.inputName);
  input.inputName = strdup("Image_Source");
  free(input.theString);
  input.theString = nullptr;
  const std::string v(value, length);
  if (v == "NULL") return;
  input.theString = strdup(v.c_str());
  if (!input.theString) return;
  auto drop = [&]() {
    free(input.theString);
    input.theString = nullptr;
  };
  if (world->hostFuncs.loadTexture) {
    std::string text = v;
    const int id = world->hostFuncs.loadTexture(world, &text[0]);
    if (id == -1) {
      drop();
    } else {
      input.theColor[0] = input.theColor[1] = input.theColor[2] = float(id);
    }
    return;
  }
  void* image = nullptr;
  std::string working = v;
  TR_platformLib_pathToUniversalPath(&working[0]);
  if (staysInside(working) && TR_platform_loadQTImage(&image, &working[0]) == 0) return;
  const size_t cut = v.find_last_of("/:");
  const std::string name = cut == std::string::npos ? v : v.substr(cut + 1);
  if (SMP_isShaderFileName(name.c_str())) {
    std::string inFolder = folder;
    if (!inFolder.empty() && inFolder.back() != '/') inFolder += '/';
    inFolder += name;
    if (TR_platform_loadQTImage(&image, &inFolder[0]) == 0) return;
    if (world->hostFuncs.loadImage && world->hostFuncs.loadImage(world, &image, &inFolder[0]) == 0) return;
  }
  drop();
  input.theColor[0] = input.theColor[1] = input.theColor[2] = -1.0f;
}

bool Loader::checkNode(SMP_node const& node, char const* kind) {
  SMP_component const* component = SMP_findComponent(world, node.componentName);
  char text[kLineBytes + 128];
  if (!component) {
    snprintf(text, sizeof(text), "ERROR: The Node Component \"%s\", does not exist\n", kind);
    TR_platform_print(text);
    return false;
  }
  if (component->numInputs != node.inputSize) {
    snprintf(text, sizeof(text), "ERROR: The Node Input Size %d, does not match the Component \"%s\" Input Size %d\n",
             node.inputSize, kind, component->numInputs);
    TR_platform_print(text);
    return false;
  }
  for (int j = 0; j < node.inputSize && node.inputs; ++j) {
    const int expected = component->inputTypes ? component->inputTypes[j] : 0;
    if (int(node.inputs[j].inputType) != expected) {
      snprintf(text, sizeof(text),
               "ERROR: The Node Input %d Type %d, does not match the Component \"%s\" Input Type %d\n", j,
               int(node.inputs[j].inputType), kind, expected);
      TR_platform_print(text);
      return false;
    }
  }
  return true;
}

// Reads one node block into node index (lines past the node array are read
// and dropped); 0 when the block ended or the file did, else the load's
// result.
int Loader::readNode(int index) {
  SMP_node scratch{};
  const bool real = tree->nodes && index >= 0 && index < tree->numNodes;
  SMP_node& node = real ? tree->nodes[index] : scratch;
  node.numNodes = tree->numNodes;
  node.nodes = tree->nodes;
  node.inputSize = 0;
  node.inputs = nullptr;
  node.evaluator = nullptr;
  node.customData = nullptr;
  node.customDataSize = kCustomDataBytes;
  node.releaseFunc = nullptr;
  char kind[kLineBytes] = "";
  bool inCustom = false, inInputs = false;
  int result = 0;
  bool ended = false;
  while (!ended && nextLine()) {
    char* text = line;
    while (*text == '\t') ++text;
    if (strstr(text, "component")) {
      char word[kLineBytes], name[kLineBytes];
      if (sscanf(text, "%1023s%1023s", word, name) == 2) {
        snprintf(kind, sizeof(kind), "%s", name);
        // A kind name longer than the node's field is refused as an unknown
        // one is: cut to the field it could name another component, and the
        // node would be checked against that one's inputs while it runs this
        // one's evaluator.
        SMP_component const* component =
            strlen(name) < sizeof(node.componentName) ? SMP_findComponent(world, name) : nullptr;
        if (component) {
          node.evaluator = component->evaluator;
          copyCut(node.componentName, sizeof(node.componentName), name, strlen(name));
        }
      }
      continue;
    }
    if (strstr(text, "custom begin")) {
      free(node.customData);
      node.customData = static_cast<SMP_data*>(calloc(1, size_t(node.customDataSize)));
      inCustom = true;
      continue;
    }
    if (strstr(text, "custom end")) {
      inCustom = false;
      continue;
    }
    if (inCustom && node.customData) {
      EditorData* data = reinterpret_cast<EditorData*>(node.customData);
      if (strstr(text, "name")) {
        char token[kLineBytes];
        if (sscanf(text, "name: %1023s", token) == 1) unquoteInto(data->name, sizeof(data->name), token);
        continue;
      }
      if (strstr(text, "loc")) {
        float x = 0, y = 0;
        if (sscanf(text, "loc: %f, %f", &x, &y) == 2) data->loc[0] = x, data->loc[1] = y;
        continue;
      }
      if (strstr(text, "status")) {
        int s[4];
        if (sscanf(text, "status: %d, %d, %d, %d", &s[0], &s[1], &s[2], &s[3]) == 4)
          for (int k = 0; k < 4; ++k) data->status[k] = uint8_t(unsigned(s[k]) & 0xffu);
        continue;
      }
    }
    if (strstr(text, "inputs begin")) {
      inInputs = true;
      continue;
    }
    if (strstr(text, "inputs end")) {
      inInputs = false;
      continue;
    }
    if (inInputs && strstr(text, "count")) {
      char word[kLineBytes];
      int n = 0;
      if (sscanf(text, "%1023s %d", word, &n) == 2 && n > 0) {
        SMP_data* kept = node.customData;
        node.customData = nullptr;
        freeNode(node);
        node.customData = kept;
        if (n <= kMaxInputs) node.inputs = static_cast<SMP_input*>(calloc(size_t(n), sizeof(SMP_input)));
        if (!node.inputs) {
          result = 1;
          break;
        }
        node.inputSize = n;
      }
      continue;
    }
    if (inInputs && strstr(text, "input")) {
      char word[kLineBytes], type[kLineBytes] = "";
      int p = 0;
      if (sscanf(text, "%1023s %d", word, &p) != 2) continue;
      // Positions count from 1; lines beyond the input array are ignored.
      if (p <= 0 || p > node.inputSize || !node.inputs) continue;
      SMP_input& in = node.inputs[p - 1];
      // Fields the line does not give keep their values.
      int link[3] = {in.nodeIndex, in.nodeOutputIndex, in.nodeOutputComponentIndex};
      sscanf(text, "%1023s %d: %d %d %d %1023s", word, &p, &link[0], &link[1], &link[2], type);
      if (strcmp(type, "string") == 0) {
        in.nodeIndex = link[0], in.nodeOutputIndex = link[1], in.nodeOutputComponentIndex = link[2];
        char const* open = strchr(text, '"');
        char const* close = open ? strchr(open + 1, '"') : nullptr;
        if (close && strstr(close + 1, "Image_Source")) resolveImage(in, open + 1, size_t(close - open - 1));
        continue;
      }
      float c[3] = {in.theColor[0], in.theColor[1], in.theColor[2]};
      char name[kLineBytes] = "";
      sscanf(text, "%1023s %d: %d %d %d %1023s { %f, %f, %f } %1023s", word, &p, &link[0], &link[1], &link[2], type,
             &c[0], &c[1], &c[2], name);
      in.nodeIndex = link[0], in.nodeOutputIndex = link[1], in.nodeOutputComponentIndex = link[2];
      static const struct {
        char const* word;
        SMP_InputType_ type;
      } kTypes[] = {{"float", SMP_InputFloat},     {"color", SMP_InputColor}, {"vector", SMP_InputVector},
                    {"boolean", SMP_InputBoolean}, {"long", SMP_InputLong},   {"menu", SMP_InputMenu}};
      for (auto const& t : kTypes)
        if (strcmp(type, t.word) == 0) in.inputType = t.type;
      memcpy(in.theColor, c, sizeof(c));
      char field[63];
      unquoteInto(field, sizeof(field), name);
      free(in.inputName);
      in.inputName = strdup(field);
      continue;
    }
    if (strstr(text, "node end")) ended = true;
  }
  // A block cut short by the end of the file is checked all the same: its
  // evaluator must never see fewer inputs than its component has.
  if (result == 0 && !checkNode(node, kind)) result = 1;
  if (!real) freeNode(node);  // a block beyond the node count keeps nothing
  return result;
}

int Loader::run() {
  if (!nextLine() || (!strstr(line, "2.01") && !strstr(line, "2.1"))) {
    TR_RiErrorPrint(world, 3, 1, "Shader Version is outdated\n");
    return 1;
  }
  bool inShader = false, skipping = false;
  int next = 0;
  while (nextLine()) {
    if (strstr(line, "shader begin")) {
      inShader = true;
      dropNodes();
      tree->numNodes = 0;
      next = 0;
      continue;
    }
    if (strstr(line, "shader end")) {
      inShader = false;
      continue;
    }
    if (skipping) {
      if (strstr(line, "end")) skipping = false;
      continue;
    }
    if (!inShader) {
      if (strstr(line, "begin")) skipping = true;
      continue;
    }
    if (strstr(line, "count")) {
      char word[kLineBytes];
      int n = 0;
      if (sscanf(line, "%1023s %d", word, &n) != 2 || n <= 0) {
        TR_RiErrorPrint(world, 4, 2, "Malformed shader format (zero or missing node count)");
        return 1;
      }
      dropNodes();
      SMP_node* nodes = n <= kMaxNodes ? static_cast<SMP_node*>(calloc(size_t(n), sizeof(SMP_node))) : nullptr;
      if (!nodes) return 2;
      tree->nodes = nodes;
      tree->numNodes = n;
      allocatedNodes = true;
      next = 0;
      continue;
    }
    if (strstr(line, "node begin")) {
      const int result = readNode(next);
      if (result != 0) return result;
      ++next;
      continue;
    }
    if (strstr(line, "begin")) skipping = true;
  }
  if (allocatedNodes) SMP_cutBadLinks(*tree);
  return 0;
}

}  // namespace

int SMP_loadShader(TR_World* world, char const* name, TR_shaderTree_* tree, char const* folder) {
  if (!tree) return 1;
  tree->ownsNodes = 1;
  FILE* file = world && SMP_isShaderFileName(name) ? TR_platform_fopen(name, "r") : nullptr;
  if (!file) {
    if (world) TR_reportError(world, 3, 1, "Shader \"%s\" was not found. Default surface will be used instead", name ? name : "");
    return 1;
  }
  Loader loader{world, tree, file, folder ? folder : "", {}, false};
  const int result = loader.run();
  fclose(file);
  // A refused file leaves no half-built tree behind: callers drop the tree
  // record's array without freeing it.
  if (result != 0 && loader.allocatedNodes) {
    loader.dropNodes();
    tree->nodes = nullptr;
    tree->numNodes = 0;
  }
  return result;
}

// A link to a node no block filled is no link: such a node has no evaluator
// and must never be run. A link that leads back to a node it starts from is
// cut as well, or evaluating the tree would never end.
void SMP_cutBadLinks(TR_shaderTree_& tree) {
  const int n = tree.numNodes;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < tree.nodes[i].inputSize && tree.nodes[i].inputs; ++k) {
      SMP_input& in = tree.nodes[i].inputs[k];
      if (in.nodeIndex >= 0 && (in.nodeIndex >= n || !tree.nodes[in.nodeIndex].evaluator)) in.nodeIndex = -1;
    }
  enum : uint8_t { kNew, kOnPath, kDone };
  std::vector<uint8_t> state(size_t(n), kNew);
  std::vector<std::pair<int, int>> path;  // node, next input to follow
  for (int root = 0; root < n; ++root) {
    if (state[size_t(root)] != kNew) continue;
    state[size_t(root)] = kOnPath;
    path.emplace_back(root, 0);
    while (!path.empty()) {
      const int node = path.back().first, k = path.back().second;
      SMP_node& record = tree.nodes[node];
      if (!record.inputs || k >= record.inputSize) {
        state[size_t(node)] = kDone;
        path.pop_back();
        continue;
      }
      ++path.back().second;
      SMP_input& in = record.inputs[k];
      if (in.nodeIndex < 0) continue;
      if (state[size_t(in.nodeIndex)] == kOnPath) {
        in.nodeIndex = -1;
      } else if (state[size_t(in.nodeIndex)] == kNew) {
        state[size_t(in.nodeIndex)] = kOnPath;
        path.emplace_back(in.nodeIndex, 0);
      }
    }
  }
}
