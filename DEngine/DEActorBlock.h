#pragma once

class BFile;
class BString;
class DEParser;

// Reads one actor block (body parts, props and the other actor kinds) into
// the actor named on the keyword line, found or created by the read flags.
void* varnikDocCmd_actorBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
// The display style of a "displayMode" word; 1 for words not in the list.
int DEReadDisplayStyle(const char* word);
// Registers the keywords of an actor block with a block parser (light and
// camera blocks take them too).
void DERegisterActorBlockKeywords(DEParser& parser);
// Reads a "customData" block: each "data" line's key (one word), its two
// flags and the rest of the line as value, kept exactly as written (no text
// expansion), handed to set with target.
using DECustomDataSetter = void (*)(void* target, const char* key, const BString& value, bool first, bool second);
void DEReadCustomDataBlock(BFile* file, DEParser* parser, void* target, DECustomDataSetter set);
