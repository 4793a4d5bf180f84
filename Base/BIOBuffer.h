#pragma once

// Files of variable-length records. A record is packed field by field into a
// memory buffer, written to a stream as one length-prefixed record, read back
// whole and unpacked field by field. Numbers are stored in the machine's byte
// order.
//
// File layout: 4-byte header id ("DRVO"), two 16-bit header words, an 8-byte
// CRC code (bytes 8-11 hold the 32 bits that are read back), for delimited
// buffers one delimiter byte, then the records. A record is a 4-byte signed
// length n followed by n bytes.

#include <cstdint>
#include <fstream>
#include <iosfwd>

// A running CRC: polynomial 0x04C11DB7, most significant bit first, initial
// value 0, no final inversion.
class BCrc {
 public:
  static const unsigned kDefaultPolynomial = 0x04C11DB7u;

  // The 256-entry table shared by every BCrc, with the polynomial it was
  // built for.
  struct Table {
    uint32_t entries[256];
    uint32_t polynomial;
    bool built;
    // Builds the table for polynomial unless it was last built for it.
    void Init(unsigned polynomial);
  };
  static Table mTable;

  explicit BCrc(unsigned polynomial = kDefaultPolynomial, unsigned value = 0);

  // Feeds count bytes; nothing for a null pointer or a count of 0 or less.
  void PutBytes(const void* bytes, long count);

  uint32_t GetValue() const { return mValue; }
  void SetValue(uint32_t value) { mValue = value; }
  uint32_t GetPolynomial() const { return mPolynomial; }

 private:
  uint32_t mPolynomial;
  uint32_t mValue;
};

// The record buffer and its file header. Results: -1 on failure.
class BIOBuffer {
 public:
  explicit BIOBuffer(long maxBytes);
  virtual ~BIOBuffer();

  // A fresh empty buffer of maxBytes bytes; 1, or -1 (capacity 0) when no
  // memory was obtained.
  int Init(long maxBytes);
  // Copies the record, its position and the header id and words (not the CRC
  // code or header size).
  BIOBuffer& operator=(const BIOBuffer& other);
  BIOBuffer(const BIOBuffer&) = delete;
  // Grows the storage to n bytes when it is smaller, keeping the record bytes
  // when keep is set. False only when no memory was obtained.
  bool Resize(long n, bool keep);

  virtual void Clear();
  virtual int Pack(const void* field, long size) = 0;
  virtual int Unpack(void* field, long maxBytes) = 0;
  virtual void Print(std::ostream& stream) const;
  // Reads or writes one record; the record's address, or -1.
  virtual long Read(std::istream& stream, BCrc* crc) = 0;
  virtual long Write(std::ostream& stream, BCrc* crc) const = 0;
  // The same at a byte address.
  virtual long DRead(std::istream& stream, long address, BCrc* crc);
  virtual long DWrite(std::ostream& stream, long address, BCrc* crc) const;
  // The file header at offset 0; the position after it, or -1.
  virtual long ReadHeader(std::istream& stream);
  virtual long WriteHeader(std::ostream& stream) const;

  // Stores code as the CRC code and writes it at offset 8: 8, or -1.
  int WriteCRCCode(std::fstream& stream, long code);
  // The first 4 characters of text become the header id (texts shorter than
  // 4 characters change nothing).
  void SetHeader(const char* text);

  const char* GetHeaderId() const { return mHeaderId; }  // 4 bytes, no NUL
  uint16_t GetHeaderWord1() const { return mHeaderWord1; }
  uint16_t GetHeaderWord2() const { return mHeaderWord2; }
  void SetHeaderWords(uint16_t word1, uint16_t word2) {
    mHeaderWord1 = word1;
    mHeaderWord2 = word2;
  }
  int64_t GetCRCCode() const { return mCRCCode; }
  long GetHeaderSize() const { return mHeaderSize; }
  bool IsInitialized() const { return mInitialized; }
  long GetBufferSize() const { return mBufferSize; }
  long GetMaxBytes() const { return mMaxBytes; }
  long GetNextByte() const { return mNextByte; }
  const char* GetBytes() const { return mBuffer; }

 protected:
  static const long kHeaderBytes = 16;

  // Makes room for needed bytes: the capacity doubles until they fit (from
  // the needed size when it is 0), keeping the record. False when the size
  // cannot be had.
  bool Reserve(long needed);

  char mHeaderId[4];
  uint16_t mHeaderWord1;
  uint16_t mHeaderWord2;
  int64_t mCRCCode;
  long mHeaderSize;
  bool mInitialized;
  long mBufferSize;
  long mMaxBytes;
  long mNextByte;
  char* mBuffer;
  uint8_t mPacking;
};

// Records with a 4-byte length in front.
class BVariableLengthBuffer : public BIOBuffer {
 public:
  explicit BVariableLengthBuffer(long maxBytes);

  int Init();
  void Clear() override;
  // Reads a record: -1 at end of stream, on a short read (the stream's error
  // state is then cleared) or on a length the stream cannot hold.
  long Read(std::istream& stream, BCrc* crc) override;
  long Write(std::ostream& stream, BCrc* crc) const override;
};

// Fields ended by a delimiter character.
class BDelimFieldBuffer : public BVariableLengthBuffer {
 public:
  explicit BDelimFieldBuffer(char delimiter = -1, long maxBytes = 1000);

  // delimiter -1 selects the default delimiter.
  int Init(char delimiter = -1);
  static void SetDefaultDelim(char delimiter);
  char GetDelimiter() const { return mDelim; }

  void Clear() override;
  // size -1: the C-string length. -1 for texts of 32768 bytes or more, a size
  // beyond the text, or a field holding the delimiter.
  int Pack(const void* field, long size) override;
  // maxBytes -1: no limit, and a NUL is always added.
  int Unpack(void* field, long maxBytes) override;
  void Print(std::ostream& stream) const override;
  long ReadHeader(std::istream& stream) override;
  long WriteHeader(std::ostream& stream) const override;

 private:
  char mDelim;
  static char sDefaultDelim;
};

// Fields with an 8-byte length in front; numbers as their raw bytes.
class BLengthFieldBuffer : public BVariableLengthBuffer {
 public:
  explicit BLengthFieldBuffer(long maxBytes);

  int Init();
  void Clear() override;
  int Pack(const void* field, long size) override;
  int Unpack(void* field, long maxBytes) override;
  void Print(std::ostream& stream) const override;

  int PackInt(int value);
  int PackFloat(float value);
  int PackDouble(double value);
  // -1 when the value would reach past the record (the read position has
  // then moved on already).
  int UnpackInt(int* value);
  int UnpackFloat(float* value);
  int UnpackDouble(double* value);

 private:
  int PackRaw(const void* bytes, long size);
  int UnpackRaw(void* out, long size);
};

// A record buffer tied to a file, with an optional running CRC over every
// record read or written.
class BBufferFile {
 public:
  BBufferFile(BIOBuffer& buffer, bool withCrc);
  ~BBufferFile();
  BBufferFile(const BBufferFile&) = delete;
  BBufferFile& operator=(const BBufferFile&) = delete;

  // mode holds std::ios open flags and must hold out. The folder is made
  // when missing; the file must exist unless mode holds trunc or app.
  bool Create(const char* path, int mode);
  // Opens an existing file (mode may not hold trunc); both positions go to
  // the header size known so far.
  bool Open(const char* path, int mode);
  long ReadHeader();
  long WriteHeader();
  // Record access; address -1 means at the current position. The record's
  // address, or -1.
  long Read(long address = -1);
  long Write(long address = -1);
  long Append();
  bool Rewind();
  // Closes the file and deletes the CRC object.
  bool Close();

  BIOBuffer* GetBuffer() const { return mBuffer; }
  BCrc* GetCrc() const { return mCrc; }
  std::fstream& GetStream() { return mFile; }
  long GetHeaderSize() const { return mHeaderSize; }

 private:
  // result, or -1 when the written bytes could not be handed to the file.
  long Delivered(long result);

  BIOBuffer* mBuffer;
  std::fstream mFile;
  long mHeaderSize;
  BCrc* mCrc;
};
