#pragma once

#include "BString.h"

// A queue text (group 1 for the queue's messages) of the installed string
// table, or the built-in English text when there is none.
BString QUGetLocStrBStr(int group, int id, const char* english);
