/*
 * Gives the abstract tree class its empty, out-of-line virtual destructor.
 */
#include "BShaderTree.h"

BShaderTree::~BShaderTree() {}
