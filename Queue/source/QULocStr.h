#pragma once

#include <wx/string.h>

#include "BString.h"

// A queue text (group 1 for the queue's messages) of the installed string
// table, or the built-in English text when there is none.
BString QUGetLocStrBStr(int group, int id, const char* english);
// The same text for the toolkit. Texts are UTF-8 and cross as UTF-8, never
// through the locale's encoding.
wxString QUGetLocStr(int group, int id, const char* english);
// The status of a job whose frames failed too often, as the job list and
// "GetInfo" show it.
BString QUFailedStatusText();
