// The keyboard command table.
#include "DECommandTable.h"

#include <cctype>

#include "DEUniverse.h"

// The process's table; the render node adds no commands.
DECommandTable DEUniverse::smCommandTable;

// Modifiers must agree exactly, while case is ignored for characters 0 to 127 only: 65 matches 97,
// but 200 and 232 stay different keys. The range test also keeps negative or large codes away from
// tolower, which is undefined for most of them.
bool DECommandTable::Key::operator==(const Key& other) const {
  if (fModifiers != other.fModifiers) return false;
  if (fCharacter == other.fCharacter) return true;
  return fCharacter >= 0 && fCharacter < 128 && other.fCharacter >= 0 && other.fCharacter < 128 &&
         tolower(fCharacter) == tolower(other.fCharacter);
}

// --- command ---

DECommandTable::Command::Command()
    : fContextMask(0), fNotContextMask(0), fKeys(8, 4), fCallback(nullptr), fValid(false) {}

DECommandTable::Command::Command(uint64_t contextMask, uint64_t notContextMask, const Key& key, Callback callback,
                                 CommandData data, const char* description)
    : fContextMask(contextMask),
      fNotContextMask(notContextMask),
      fKeys(8, 4),
      fCallback(callback),
      fData(data),
      fDescription(description ? description : ""),
      fValid(false) {
  // The key has to be in the list before Validate runs, because an empty list counts as invalid
  // and Check would then refuse the command.
  fKeys.Append(key);
  Validate();
}

DECommandTable::Command::Command(uint64_t contextMask, uint64_t notContextMask, const BArray<Key>& keys,
                                 Callback callback, CommandData data, const char* description)
    : fContextMask(contextMask),
      fNotContextMask(notContextMask),
      fKeys(keys),
      fCallback(callback),
      fData(data),
      fDescription(description ? description : ""),
      fValid(false) {
  Validate();
}

// One bad key makes the whole command invalid, even if its other keys are usable; the loop stops
// at the first one.
bool DECommandTable::Command::Validate() {
  fValid = fKeys.GetCount() > 0;
  for (long i = 0; fValid && i < fKeys.GetCount(); ++i) fValid = fKeys[i].Valid();
  return fValid;
}

DECommandTable::Key DECommandTable::Command::Shortcut(long i) const {
  if (i < 0 || i >= fKeys.GetCount()) return Key();
  return fKeys[i];
}

// A nonzero number hides fValue completely: number 7 gives 0x700000000 whatever the value is.
uint64_t DECommandTable::Command::Data() const {
  if (fData.fNumber != 0) return static_cast<uint64_t>(static_cast<uint32_t>(fData.fNumber)) << 32;
  return static_cast<uint64_t>(fData.fValue);
}

bool DECommandTable::Command::Set(const BArray<Key>& keys) {
  if (&keys != &fKeys) fKeys = keys;
  return true;
}

bool DECommandTable::Command::Set(const Key& key) {
  BArray<Key> one(8, 4);
  one.Append(key);
  fKeys = one;
  return true;
}

// The field is compared as a whole, not bit by bit, since tool numbers share bits: a command for
// tool 2 refuses tool 3 although bit 1 is set in both. A required field of 0 accepts anything, and
// an exclusion refuses only when the field equals it exactly.
bool DECommandTable::Command::MaskMatch(uint64_t context, uint64_t fieldMask) const {
  const uint64_t present = context & fieldMask;
  const uint64_t required = fContextMask & fieldMask;
  if (required != 0 && required != present) return false;
  const uint64_t excluded = fNotContextMask & fieldMask;
  return excluded == 0 || present != excluded;
}

bool DECommandTable::Command::Check(uint64_t context, const Key& key) {
  if (!fValid) return false;
  if (!MaskMatch(context, kToolMask) || !MaskMatch(context, kRoomMask)) return false;
  // Every required flag must be present: 0x6000 required against a context of 0x2000 leaves 0x4000
  // and refuses. For exclusions, a single shared bit is enough to refuse.
  if ((fContextMask & kFlagBits & ~context) != 0) return false;
  if ((fNotContextMask & kFlagBits & context) != 0) return false;
  // Only the first equal key reaches the callback, and its index tells the callback which shortcut
  // was pressed. Without a callback the result is false, so the table goes on to later commands.
  for (long i = 0; i < fKeys.GetCount(); ++i)
    if (fKeys[i] == key) return fCallback ? fCallback(this, i, context) : false;
  return false;
}

void DECommandTable::Command::AddFlagString(BString& out, uint64_t flag, uint64_t contextMask,
                                            uint64_t notContextMask, const char* name) {
  // Values above 31 are single bits and can be tested with a mask; an exclusion wins if both masks
  // hold the bit. Tool numbers need the equality tests further down, or tool 3 would also print
  // the names of tools 1 and 2.
  if (flag > kToolMask) {
    const bool excluded = (notContextMask & flag) != 0;
    if (!excluded && !(contextMask & flag)) return;
    if (!out.empty()) out += ",";
    if (excluded) out += "~";
    out += name;
    return;
  }
  if (flag == (notContextMask & kToolMask)) {
    if (!out.empty()) out += ",";
    out += "~";
    out += name;
  } else if (flag == (contextMask & kToolMask)) {
    if (!out.empty()) out += ",";
    out += name;
  }
}

BString DECommandTable::Command::ContextString() const {
  // Row order is the order of the names in the text. A mask bit without a row, such as 0x40000,
  // leaves no trace in it.
  static const struct {
    uint64_t flag;
    const char* name;
  } kFlags[] = {{0x2000, "Document"},      {0x4000, "Actor"},          {0x10000, "AnimPalette"},
                {0x20000, "WeightPaint"},  {0x100000, "FlyAround"},    {0x200000, "Rendering"},
                {32, "PoseRoom"},          {64, "MaterialRoom"},       {128, "FaceRoom"},
                {256, "HairRoom"},         {512, "ClothRoom"},         {1024, "FittingRoom"},
                {2048, "SetupRoom"},       {4096, "ContentRoom"},      {1, "TranslateTool"},
                {2, "RotateTool"},         {3, "ScaleTool"},           {27, "SelectTool"},
                {4, "TaperTool"},          {5, "DynamicsTool"},        {6, "LockTool"},
                {7, "CameraTool"},         {8, "BodyTool"},            {9, "Light1Tool"},
                {10, "Light2Tool"},        {11, "Light3Tool"},         {12, "InitTool"},
                {13, "OnOffTool"},         {14, "PoseTool"},           {15, "TwistTool"},
                {16, "InOutTool"},         {17, "EyeTool"},            {18, "PaintTool"},
                {19, "PickTool"},          {20, "BoneTool"},           {21, "MagnifierTool"},
                {22, "MorphTool"},         {23, "HairSelectTool"},     {24, "TrackerTool"},
                {25, "EyeDropperTool"},    {26, "WeightPaintTool"}};
  BString out;
  for (const auto& f : kFlags) AddFlagString(out, f.flag, fContextMask, fNotContextMask, f.name);
  return out;
}

// --- table ---

bool DECommandTable::Add(uint64_t contextMask, uint64_t notContextMask, const Key& key, Callback callback,
                         CommandData data, const char* description) {
  return SortedAdd(Command(contextMask, notContextMask, key, callback, data, description));
}

bool DECommandTable::Add(uint64_t contextMask, uint64_t notContextMask, const BArray<Key>& keys, Callback callback,
                         CommandData data, const char* description) {
  return SortedAdd(Command(contextMask, notContextMask, keys, callback, data, description));
}

// Inserts before the first command that lacks a palette, room or mode the new one requires. A room
// command added to a list of one room and one general command lands between them, so equals keep
// their order of adding. The three tests have no rank among themselves: a room command also goes
// ahead of a mode command that has no room. The excluded mask plays no part.
bool DECommandTable::SortedAdd(const Command& command) {
  const uint64_t added = command.ContextMask();
  for (long i = 0; i < fCommands.GetCount(); ++i) {
    const uint64_t there = fCommands[i].ContextMask();
    if ((!(there & kPaletteMask) && (added & kPaletteMask)) || (!(there & kRoomMask) && (added & kRoomMask)) ||
        (!(there & kModeMask) && (added & kModeMask)))
      return fCommands.Insert(i, command);
  }
  return fCommands.Append(command);
}

// List order decides who gets the key, which is why SortedAdd puts specific commands first. A
// command whose callback returns false does not end the search.
bool DECommandTable::Check(uint64_t context, const Key& key) {
  for (long i = 0; i < fCommands.GetCount(); ++i)
    if (fCommands[i].Check(context, key)) return true;
  return false;
}

// Changes to the returned copy do not reach the table; SetCommandKey edits the stored command. An
// index holds only until the next Add, which may insert in front of it.
DECommandTable::Command DECommandTable::GetCommandKey(long i) const {
  if (i < 0 || i >= fCommands.GetCount()) return Command();
  return fCommands[i];
}

bool DECommandTable::SetCommandKey(long i, const Key& key) {
  if (i < 0 || i >= fCommands.GetCount()) return false;
  return fCommands[i].Set(key);
}

bool DECommandTable::SetCommandKey(long i, const BArray<Key>& keys) {
  if (i < 0 || i >= fCommands.GetCount()) return false;
  return fCommands[i].Set(keys);
}
