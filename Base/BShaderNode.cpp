#include "BShaderNode.h"

#include <cstring>

// The component name starts all zeros (empty) rather than unset, so reading
// it before it is set is harmless.
BShaderNode::BShaderNode() { memset(fComponentName, 0, sizeof(fComponentName)); }

BShaderNode::~BShaderNode() {}

BShaderInput* BShaderNode::ImageSourceInput() { return nullptr; }

BString BShaderNode::ImageSourceTexture() { return BString(); }

void BShaderNode::SetComponentName(const char* type) {
  strncpy(fComponentName, type != nullptr ? type : "", sizeof(fComponentName));
  fComponentName[sizeof(fComponentName) - 1] = '\0';
}
