/*
 * Keeps an input's two names and its text in separate strings; the getters return those strings'
 * own characters, and fAnimated is only read here.
 */
#include "BShaderInput.h"

BShaderInput::~BShaderInput() {}

void BShaderInput::SetName(const char* name) { fName = name; }

const char* BShaderInput::GetName() { return fName.c_str(); }

void BShaderInput::SetInternalName(const char* name) { fInternalName = name; }

const char* BShaderInput::GetInternalName() { return fInternalName.c_str(); }

void BShaderInput::SetTheString(const char* text) { fString = text; }

const char* BShaderInput::GetTheString() { return fString.c_str(); }

bool BShaderInput::IsAnimated() { return fAnimated; }
