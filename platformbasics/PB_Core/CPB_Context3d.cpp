#include "CPB_Context3d.h"

CPB_Context3d::CPB_Context3d() {}
CPB_Context3d::~CPB_Context3d() {}
bool CPB_Context3d::IsValid() { return true; }
