/*
 * Supplies do-nothing defaults, apart from self-deletion.
 */
#include "BDynamicProperty.h"

BDynamicProperty::~BDynamicProperty() { fId = 0; }

bool BDynamicProperty::Initialize(void*) { return true; }

bool BDynamicProperty::Terminate(void*) { return true; }

// The object must come from new and is gone afterwards.
void BDynamicProperty::Release() { delete this; }

void BDynamicProperty::Write(BFile*, void*) {}
