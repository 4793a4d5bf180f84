#pragma once

#include <cstdint>

#include "BArray.h"
#include "BString.h"

// Keyboard shortcuts of the host's commands, each valid only in certain
// contexts of the user interface. A context word holds the tool number
// (bits 0-4), the rooms (0x1FE0), the document and actor focus (0x2000,
// 0x4000), the palettes (0xF0000) and the modes (0xF00000); a command names
// what the context must hold and what it must not.
class DECommandTable {
 public:
  enum : uint64_t {
    kToolMask = 31,
    kRoomMask = 0x1FE0,
    kPaletteMask = 0xF0000,
    kModeMask = 0xF00000,
    // The focus, palette and mode bits, tested one by one.
    kFlagBits = ~uint64_t(0x1FFF)
  };

  class Key {
   public:
    Key() : fModifiers(0), fCharacter(0) {}
    Key(uint64_t modifiers, int32_t character) : fModifiers(modifiers), fCharacter(character) {}
    virtual ~Key() {}
    // A key has a character.
    virtual bool Valid() const { return fCharacter != 0; }
    // Same modifiers and same character; characters below 128 compare
    // without regard to case.
    virtual bool operator==(const Key& other) const;
    uint64_t fModifiers;
    int32_t fCharacter;
  };

  struct CommandData {
    int32_t fNumber = 0;
    int64_t fValue = 0;
  };

  class Command;
  // Runs the command for the key of that index in the context; true when it
  // took the key.
  typedef bool (*Callback)(Command* command, long keyIndex, uint64_t context);

  class Command {
   public:
    Command();
    Command(uint64_t contextMask, uint64_t notContextMask, const Key& key, Callback callback, CommandData data,
            const char* description);
    Command(uint64_t contextMask, uint64_t notContextMask, const BArray<Key>& keys, Callback callback,
            CommandData data, const char* description);
    Command(const Command& other) = default;
    Command& operator=(const Command& other) = default;
    virtual ~Command() {}

    // Valid: at least one key, every key valid.
    virtual bool Validate();
    // A copy of key i; an empty key when i is out of range.
    virtual Key Shortcut(long i) const;
    // The command number in the upper 32 bits, or the value when the number
    // is 0.
    virtual uint64_t Data() const;
    // Replace the keys (the validity stays until Validate runs). True.
    virtual bool Set(const BArray<Key>& keys);
    virtual bool Set(const Key& key);
    // One field of the context against the two masks.
    virtual bool MaskMatch(uint64_t context, uint64_t fieldMask) const;
    // True when the command takes the key in the context.
    virtual bool Check(uint64_t context, const Key& key);
    virtual uint64_t ContextMask() const { return fContextMask; }
    virtual uint64_t NotContextMask() const { return fNotContextMask; }
    // The context as text: "Document,~FlyAround,PoseRoom,TranslateTool".
    virtual BString ContextString() const;
    virtual long NumKeys() const { return fKeys.GetCount(); }
    virtual BString Description() const { return fDescription; }
    static void AddFlagString(BString& out, uint64_t flag, uint64_t contextMask, uint64_t notContextMask,
                              const char* name);
    bool IsValid() const { return fValid; }

   private:
    uint64_t fContextMask;
    uint64_t fNotContextMask;
    BArray<Key> fKeys;
    Callback fCallback;
    CommandData fData;
    BString fDescription;
    bool fValid;
  };

  DECommandTable() : fCommands(8, 4) {}
  virtual ~DECommandTable() {}
  virtual bool Add(uint64_t contextMask, uint64_t notContextMask, const Key& key, Callback callback, CommandData data,
                   const char* description);
  virtual bool Add(uint64_t contextMask, uint64_t notContextMask, const BArray<Key>& keys, Callback callback,
                   CommandData data, const char* description);
  // Commands bound to a palette, a room or a mode go before general ones.
  virtual bool SortedAdd(const Command& command);
  // True when a command took the key.
  virtual bool Check(uint64_t context, const Key& key);
  virtual long NumCommandKeys() const { return fCommands.GetCount(); }
  // A copy of command i; a default command when i is out of range.
  virtual Command GetCommandKey(long i) const;
  // The command's Set; false and no change when i is out of range.
  virtual bool SetCommandKey(long i, const Key& key);
  virtual bool SetCommandKey(long i, const BArray<Key>& keys);

 private:
  BArray<Command> fCommands;
};
