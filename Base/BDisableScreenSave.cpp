/*
 * Both bodies are empty, so an object's lifetime changes no state.
 */
#include "BDisableScreenSave.h"

BDisableScreenSave::BDisableScreenSave() {}

BDisableScreenSave::~BDisableScreenSave() {}
