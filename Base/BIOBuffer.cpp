#include "BIOBuffer.h"

#include <climits>
#include <cstring>
#include <istream>
#include <mutex>
#include <new>
#include <ostream>
#include <vector>

#include "BPath.h"
#include "BString.h"
#include "BTextEncoding.h"

namespace {

// A record's length is stored in 4 signed bytes, so no record may be longer.
const long kMaxRecordBytes = INT32_MAX;

// Bytes left in a seekable stream after its read position; -1 when the
// stream cannot tell. The stream's position and state are left as they were.
long RemainingBytes(std::istream& stream) {
  std::streambuf* buf = stream.rdbuf();
  if (buf == nullptr) return -1;
  std::streampos here = buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (here == std::streampos(-1)) return -1;
  std::streampos end = buf->pubseekoff(0, std::ios_base::end, std::ios_base::in);
  buf->pubseekpos(here, std::ios_base::in);
  if (end == std::streampos(-1) || end < here) return -1;
  return static_cast<long>(end - here);
}

}  // namespace

// ---------------------------------------------------------------------------
// BCrc

BCrc::Table BCrc::mTable = {{0}, 0, false};

void BCrc::Table::Init(unsigned poly) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  if (built && polynomial == poly) return;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i << 24;
    for (int bit = 0; bit < 8; ++bit) value = (value & 0x80000000u) ? (value << 1) ^ poly : value << 1;
    entries[i] = value;
  }
  polynomial = poly;
  built = true;
}

BCrc::BCrc(unsigned polynomial, unsigned value) : mPolynomial(polynomial), mValue(value) {
  mTable.Init(polynomial);
}

void BCrc::PutBytes(const void* bytes, long count) {
  if (bytes == nullptr || count <= 0) return;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint32_t value = mValue;
  if (mTable.built && mTable.polynomial == mPolynomial) {
    for (long i = 0; i < count; ++i) value = (value << 8) ^ mTable.entries[((value >> 24) ^ p[i]) & 0xFF];
  } else {
    // The shared table was last built for another object's polynomial: the
    // same division is done bit by bit, leaving the table to that object.
    for (long i = 0; i < count; ++i) {
      value ^= static_cast<uint32_t>(p[i]) << 24;
      for (int bit = 0; bit < 8; ++bit) value = (value & 0x80000000u) ? (value << 1) ^ mPolynomial : value << 1;
    }
  }
  mValue = value;
}

// ---------------------------------------------------------------------------
// BIOBuffer

BIOBuffer::BIOBuffer(long maxBytes)
    : mHeaderWord1(0x0555),
      mHeaderWord2(0),
      mCRCCode(0),
      mHeaderSize(kHeaderBytes),
      mInitialized(false),
      mBufferSize(0),
      mMaxBytes(0),
      mNextByte(0),
      mBuffer(nullptr),
      mPacking(1) {
  std::memcpy(mHeaderId, "DRVO", 4);
  if (maxBytes > 0) {
    mBuffer = new (std::nothrow) char[maxBytes];
    if (mBuffer != nullptr) mMaxBytes = maxBytes;
  }
}

BIOBuffer::~BIOBuffer() { delete[] mBuffer; }

int BIOBuffer::Init(long maxBytes) {
  delete[] mBuffer;
  mBuffer = nullptr;
  mMaxBytes = 0;
  mBufferSize = 0;
  mInitialized = false;
  Clear();
  if (maxBytes <= 0) return 1;
  mBuffer = new (std::nothrow) char[maxBytes];
  if (mBuffer == nullptr) return -1;
  mMaxBytes = maxBytes;
  return 1;
}

BIOBuffer& BIOBuffer::operator=(const BIOBuffer& other) {
  if (&other == this) return *this;
  if (mMaxBytes < other.mBufferSize && !Resize(other.mBufferSize, false)) {
    // Without room for the record nothing of it is taken.
    mBufferSize = 0;
    Clear();
    return *this;
  }
  mInitialized = other.mInitialized;
  mBufferSize = other.mBufferSize;
  if (mBufferSize > 0) std::memcpy(mBuffer, other.mBuffer, static_cast<size_t>(mBufferSize));
  mNextByte = other.mNextByte;
  mPacking = other.mPacking;
  std::memcpy(mHeaderId, other.mHeaderId, 4);
  mHeaderWord1 = other.mHeaderWord1;
  mHeaderWord2 = other.mHeaderWord2;
  return *this;
}

bool BIOBuffer::Resize(long n, bool keep) {
  if (n <= mMaxBytes) return true;
  char* storage = new (std::nothrow) char[n];
  if (storage == nullptr) return false;
  if (keep && mBuffer != nullptr) {
    long kept = mBufferSize < mMaxBytes ? mBufferSize : mMaxBytes;
    if (kept > 0) std::memcpy(storage, mBuffer, static_cast<size_t>(kept));
  }
  delete[] mBuffer;
  mBuffer = storage;
  mMaxBytes = n;
  return true;
}

bool BIOBuffer::Reserve(long needed) {
  if (needed < 0 || needed > kMaxRecordBytes) return false;
  if (needed <= mMaxBytes) return true;
  long capacity = mMaxBytes;
  if (capacity <= 0) capacity = needed;
  while (capacity < needed) capacity *= 2;
  return Resize(capacity, true);
}

void BIOBuffer::Clear() {
  mNextByte = 0;
  mPacking = 1;
}

void BIOBuffer::Print(std::ostream& stream) const {
  stream.write(mHeaderId, 4);
  stream << "MaxBytes " << mMaxBytes << " BufferSize " << mBufferSize;
}

long BIOBuffer::DRead(std::istream& stream, long address, BCrc* crc) {
  stream.seekg(address, std::ios_base::beg);
  if (static_cast<long>(stream.tellg()) != address) return -1;
  return Read(stream, crc);
}

long BIOBuffer::DWrite(std::ostream& stream, long address, BCrc* crc) const {
  stream.seekp(address, std::ios_base::beg);
  if (static_cast<long>(stream.tellp()) != address) return -1;
  return Write(stream, crc);
}

long BIOBuffer::ReadHeader(std::istream& stream) {
  if (mHeaderSize < 12) return -1;
  std::vector<char> header(static_cast<size_t>(mHeaderSize < kHeaderBytes ? kHeaderBytes : mHeaderSize), 0);
  stream.seekg(0, std::ios_base::beg);
  stream.read(header.data(), mHeaderSize);
  if (!stream) return -1;
  std::memcpy(mHeaderId, header.data(), 4);
  std::memcpy(&mHeaderWord1, header.data() + 4, 2);
  std::memcpy(&mHeaderWord2, header.data() + 6, 2);
  uint32_t code = 0;
  std::memcpy(&code, header.data() + 8, 4);
  mCRCCode = code;
  return static_cast<long>(stream.tellg());
}

long BIOBuffer::WriteHeader(std::ostream& stream) const {
  char header[kHeaderBytes];
  std::memcpy(header, mHeaderId, 4);
  std::memcpy(header + 4, &mHeaderWord1, 2);
  std::memcpy(header + 6, &mHeaderWord2, 2);
  std::memcpy(header + 8, &mCRCCode, 8);
  stream.seekp(0, std::ios_base::beg);
  stream.write(header, kHeaderBytes);
  if (!stream) return -1;
  return mHeaderSize;
}

int BIOBuffer::WriteCRCCode(std::fstream& stream, long code) {
  mCRCCode = code;
  stream.seekp(8, std::ios_base::beg);
  stream.write(reinterpret_cast<const char*>(&mCRCCode), 8);
  // Handed to the file now, so that a code that cannot be stored shows.
  stream.flush();
  if (!stream) return -1;
  return 8;
}

void BIOBuffer::SetHeader(const char* text) {
  if (text == nullptr || std::strlen(text) < 4) return;
  std::memcpy(mHeaderId, text, 4);
}

// ---------------------------------------------------------------------------
// BVariableLengthBuffer

BVariableLengthBuffer::BVariableLengthBuffer(long maxBytes) : BIOBuffer(maxBytes) {}

int BVariableLengthBuffer::Init() {
  Clear();
  return 1;
}

void BVariableLengthBuffer::Clear() { BIOBuffer::Clear(); }

long BVariableLengthBuffer::Read(std::istream& stream, BCrc* crc) {
  // A failed read leaves no record behind.
  mBufferSize = 0;
  if (stream.eof()) return -1;
  long address = static_cast<long>(stream.tellg());
  Clear();
  int32_t length = 0;
  stream.read(reinterpret_cast<char*>(&length), 4);
  if (stream.gcount() != 4) {
    stream.clear();
    return -1;
  }
  // The length comes from the file: it must fit what the stream still holds
  // before any memory is sized by it.
  long remaining = RemainingBytes(stream);
  if (length < 0 || (remaining >= 0 && length > remaining)) return -1;
  if (crc != nullptr) crc->PutBytes(&length, 4);
  // A stream that cannot tell its size is read in pieces, so memory grows
  // only with bytes that really arrive.
  const long kPiece = 1L << 20;
  long got = 0;
  while (got < length) {
    long want = length - got;
    if (remaining < 0 && want > kPiece) want = kPiece;
    mBufferSize = got;  // the bytes so far survive growing
    bool ok = Reserve(got + want);
    mBufferSize = 0;
    if (!ok) return -1;
    stream.read(mBuffer + got, want);
    if (stream.gcount() != want) {
      stream.clear();
      return -1;
    }
    got += want;
  }
  mBufferSize = length;
  if (crc != nullptr) crc->PutBytes(mBuffer, length);
  return address;
}

long BVariableLengthBuffer::Write(std::ostream& stream, BCrc* crc) const {
  if (!stream) return -1;
  if (mBufferSize < 0 || mBufferSize > kMaxRecordBytes) return -1;
  long address = static_cast<long>(stream.tellp());
  int32_t length = static_cast<int32_t>(mBufferSize);
  stream.write(reinterpret_cast<const char*>(&length), 4);
  if (length > 0) stream.write(mBuffer, length);
  if (!stream) return -1;
  if (crc != nullptr) {
    crc->PutBytes(&length, 4);
    crc->PutBytes(mBuffer, length);
  }
  return address;
}

// ---------------------------------------------------------------------------
// BDelimFieldBuffer

char BDelimFieldBuffer::sDefaultDelim = ' ';

BDelimFieldBuffer::BDelimFieldBuffer(char delimiter, long maxBytes)
    : BVariableLengthBuffer(maxBytes), mDelim(' ') {
  Init(delimiter);
}

int BDelimFieldBuffer::Init(char delimiter) {
  mInitialized = true;
  Clear();
  mDelim = delimiter == static_cast<char>(-1) ? sDefaultDelim : delimiter;
  return 1;
}

void BDelimFieldBuffer::SetDefaultDelim(char delimiter) { sDefaultDelim = delimiter; }

void BDelimFieldBuffer::Clear() { BVariableLengthBuffer::Clear(); }

int BDelimFieldBuffer::Pack(const void* field, long size) {
  if (field == nullptr || size < -1) return -1;
  const char* text = static_cast<const char*>(field);
  long length = static_cast<long>(strnlen(text, 32768));
  if (length > 32767) return -1;
  if (size == -1) size = length;
  if (size > length) return -1;
  // A delimiter inside the field would split it when read back.
  if (size > 0 && std::memchr(text, mDelim, static_cast<size_t>(size)) != nullptr) return -1;
  long end = mNextByte + size + 1;
  if (!Reserve(end)) return -1;
  if (size > 0) std::memcpy(mBuffer + mNextByte, text, static_cast<size_t>(size));
  mBuffer[mNextByte + size] = mDelim;
  mNextByte = end;
  mBufferSize = end;
  return static_cast<int>(size);
}

int BDelimFieldBuffer::Unpack(void* field, long maxBytes) {
  if (mNextByte >= mBufferSize || field == nullptr) return -1;
  const char* start = mBuffer + mNextByte;
  const void* delim = std::memchr(start, mDelim, static_cast<size_t>(mBufferSize - mNextByte));
  if (delim == nullptr) return -1;
  long length = static_cast<const char*>(delim) - start;
  if (maxBytes != -1 && length > maxBytes) return -1;
  char* out = static_cast<char*>(field);
  if (length > 0) std::memcpy(out, start, static_cast<size_t>(length));
  if (maxBytes == -1 || length < maxBytes) out[length] = '\0';
  mNextByte += length + 1;
  return static_cast<int>(length);
}

void BDelimFieldBuffer::Print(std::ostream& stream) const {
  BIOBuffer::Print(stream);
  stream << " Delimeter '" << mDelim << "'" << std::endl;
}

long BDelimFieldBuffer::ReadHeader(std::istream& stream) {
  if (BIOBuffer::ReadHeader(stream) == -1) return -1;
  char delimiter = 0;
  stream.read(&delimiter, 1);
  if (!stream || delimiter != mDelim) return -1;
  return static_cast<long>(stream.tellg());
}

long BDelimFieldBuffer::WriteHeader(std::ostream& stream) const {
  if (!mInitialized) return -1;
  if (BIOBuffer::WriteHeader(stream) == -1) return -1;
  stream.write(&mDelim, 1);
  if (!stream) return -1;
  return static_cast<long>(stream.tellp());
}

// ---------------------------------------------------------------------------
// BLengthFieldBuffer

BLengthFieldBuffer::BLengthFieldBuffer(long maxBytes) : BVariableLengthBuffer(maxBytes) { Init(); }

int BLengthFieldBuffer::Init() {
  mInitialized = true;
  Clear();
  return 1;
}

void BLengthFieldBuffer::Clear() { BVariableLengthBuffer::Clear(); }

int BLengthFieldBuffer::PackRaw(const void* bytes, long size) {
  long end = mNextByte + size;
  if (!Reserve(end)) return -1;
  std::memcpy(mBuffer + mNextByte, bytes, static_cast<size_t>(size));
  mNextByte = end;
  mBufferSize = end;
  return static_cast<int>(size);
}

int BLengthFieldBuffer::Pack(const void* field, long size) {
  if (size < -1) return -1;
  if (size == -1) {
    if (field == nullptr) return -1;
    size = static_cast<long>(std::strlen(static_cast<const char*>(field)));
  }
  if (size > 0 && field == nullptr) return -1;
  if (size > kMaxRecordBytes - 8) return -1;
  long end = mNextByte + 8 + size;
  if (!Reserve(end)) return -1;
  int64_t length = size;
  std::memcpy(mBuffer + mNextByte, &length, 8);
  if (size > 0) std::memcpy(mBuffer + mNextByte + 8, field, static_cast<size_t>(size));
  mNextByte = end;
  mBufferSize = end;
  return static_cast<int>(size);
}

int BLengthFieldBuffer::Unpack(void* field, long maxBytes) {
  if (mNextByte >= mBufferSize || field == nullptr) return -1;
  if (mBufferSize - mNextByte < 8) return -1;
  int64_t length = 0;
  std::memcpy(&length, mBuffer + mNextByte, 8);
  // The stored length is outside data: it must lie within the record.
  if (length < 0 || length > mBufferSize - mNextByte - 8) return -1;
  if (maxBytes != -1 && maxBytes < length) return -1;
  char* out = static_cast<char*>(field);
  if (length > 0) std::memcpy(out, mBuffer + mNextByte + 8, static_cast<size_t>(length));
  if (maxBytes == -1 || length < maxBytes) out[length] = '\0';
  mNextByte += 8 + static_cast<long>(length);
  return static_cast<int>(length);
}

void BLengthFieldBuffer::Print(std::ostream& stream) const {
  stream << "Buffer has characters " << mMaxBytes << " and Buffer Size " << mBufferSize << std::endl;
}

int BLengthFieldBuffer::PackInt(int value) { return PackRaw(&value, 4); }
int BLengthFieldBuffer::PackFloat(float value) { return PackRaw(&value, 4); }
int BLengthFieldBuffer::PackDouble(double value) { return PackRaw(&value, 8); }

int BLengthFieldBuffer::UnpackRaw(void* out, long size) {
  if (mNextByte >= mBufferSize || out == nullptr) return -1;
  long start = mNextByte;
  mNextByte += size;
  if (mNextByte > mBufferSize) return -1;
  std::memcpy(out, mBuffer + start, static_cast<size_t>(size));
  return static_cast<int>(size);
}

int BLengthFieldBuffer::UnpackInt(int* value) { return UnpackRaw(value, 4); }
int BLengthFieldBuffer::UnpackFloat(float* value) { return UnpackRaw(value, 4); }
int BLengthFieldBuffer::UnpackDouble(double* value) { return UnpackRaw(value, 8); }

// ---------------------------------------------------------------------------
// BBufferFile

BBufferFile::BBufferFile(BIOBuffer& buffer, bool withCrc)
    : mBuffer(&buffer), mHeaderSize(0), mCrc(withCrc ? new BCrc(BCrc::kDefaultPolynomial, 0) : nullptr) {}

BBufferFile::~BBufferFile() { Close(); }

bool BBufferFile::Create(const char* path, int mode) {
  if (path == nullptr || (mode & std::ios_base::out) == 0) return false;
  if (mFile.is_open()) mFile.close();
  BPath file(path, BPath::kPosixPath, nullptr);
  BString folder;
  file.GetFolder(&folder);
  if (folder.length() > 0) {
    BPath dir(folder.c_str(), BPath::kPosixPath, nullptr);
    if (!dir.DirExists()) dir.CreateDir(0777);
  }
  BSysStr sysPath(path);
  std::ios_base::openmode openMode = static_cast<std::ios_base::openmode>(mode) | std::ios_base::in |
                                     std::ios_base::out | std::ios_base::binary;
  mFile.clear();
  mFile.open(sysPath.str, openMode);
  return mFile.is_open();
}

bool BBufferFile::Open(const char* path, int mode) {
  if (path == nullptr || (mode & std::ios_base::trunc) != 0) return false;
  if (mFile.is_open()) mFile.close();
  BPath file(path, BPath::kPosixPath, nullptr);
  if (!file.FileExists()) return false;
  BSysStr sysPath(path);
  mFile.clear();
  mFile.open(sysPath.str, static_cast<std::ios_base::openmode>(mode) | std::ios_base::in | std::ios_base::binary);
  if (!mFile.is_open()) return false;
  mFile.seekg(mHeaderSize, std::ios_base::beg);
  mFile.seekp(mHeaderSize, std::ios_base::beg);
  return true;
}

long BBufferFile::ReadHeader() {
  long size = mBuffer->ReadHeader(mFile);
  // A failed read leaves the header size known so far.
  if (size >= 0) mHeaderSize = size;
  return size;
}

// The stream keeps written bytes in memory: a write is known to have reached
// the file (a full disk shows) only once they are handed over.
long BBufferFile::Delivered(long result) {
  if (result == -1) return -1;
  mFile.flush();
  return mFile ? result : -1;
}

long BBufferFile::WriteHeader() { return Delivered(mBuffer->WriteHeader(mFile)); }

long BBufferFile::Read(long address) {
  if (address == -1) return mBuffer->Read(mFile, mCrc);
  return mBuffer->DRead(mFile, address, mCrc);
}

long BBufferFile::Write(long address) {
  if (address == -1) return Delivered(mBuffer->Write(mFile, mCrc));
  return Delivered(mBuffer->DWrite(mFile, address, mCrc));
}

long BBufferFile::Append() {
  mFile.seekp(0, std::ios_base::end);
  return Delivered(mBuffer->Write(mFile, mCrc));
}

bool BBufferFile::Rewind() {
  mFile.clear();
  mFile.seekg(mHeaderSize, std::ios_base::beg);
  mFile.seekp(mHeaderSize, std::ios_base::beg);
  return true;
}

bool BBufferFile::Close() {
  if (mFile.is_open()) mFile.close();
  delete mCrc;
  mCrc = nullptr;
  return true;
}
