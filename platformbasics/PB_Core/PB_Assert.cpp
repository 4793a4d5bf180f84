#include "PB_Assert.h"

void PB_CallAssert_(const char* /*sourceFile*/, unsigned int /*line*/) {}
void PB_CallAssert_(char* /*sourceFile*/, unsigned int /*line*/) {}
void PB_CallNotify_(const char* /*sourceFile*/, unsigned int /*line*/, const char* /*text*/) {}

int PB_Message(char* /*text*/, int /*kind*/) { return 0; }

bool PB_AssertionsOn() { return false; }
void PB_SetAssertionsOn(unsigned char /*on*/) {}
