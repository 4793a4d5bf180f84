#pragma once

// Sinks for internal consistency checks and notices. Callers report a failed
// precondition with their source file and line; the calls deliberately have
// no effect so that execution continues exactly as it would without the check.
void PB_CallAssert_(const char* sourceFile, unsigned int line);
void PB_CallAssert_(char* sourceFile, unsigned int line);
void PB_CallNotify_(const char* sourceFile, unsigned int line, const char* text);

// Shows nothing; always 0.
int PB_Message(char* text, int kind);

// Assertions are never switched on: false, and the setter has no effect.
bool PB_AssertionsOn();
void PB_SetAssertionsOn(unsigned char on);

#define PB_ASSERT(cond) \
  do { if (!(cond)) PB_CallAssert_(__FILE__, __LINE__); } while (0)
