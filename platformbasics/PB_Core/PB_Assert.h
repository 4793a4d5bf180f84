#pragma once

// Sink for internal consistency checks. Callers report a failed precondition
// with their source file and line; the call deliberately has no effect so that
// execution continues exactly as it would without the check.
void PB_CallAssert_(const char* sourceFile, unsigned line);

#define PB_ASSERT(cond) \
  do { if (!(cond)) PB_CallAssert_(__FILE__, __LINE__); } while (0)
