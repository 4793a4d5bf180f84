#include "PB_Assert.h"

void PB_CallAssert_(const char* /*sourceFile*/, unsigned /*line*/) {}
