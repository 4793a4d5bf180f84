#pragma once

// Internal consistency checks of the scene engine: a check names its source
// file and line, is counted and reported on stderr, and execution continues.
void DEInternalCheck(const char* source, int line);

// Number of checks fired since start (or the last reset), and the last one.
long DEInternalCheckCount();
const char* DEInternalCheckLastSource();
int DEInternalCheckLastLine();
void DEInternalCheckReset();
