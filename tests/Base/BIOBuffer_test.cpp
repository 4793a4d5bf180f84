#include "BIOBuffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using testsupport::Hex;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

std::string Le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

uint32_t CrcOf(const std::string& bytes) {
  BCrc crc;
  crc.PutBytes(bytes.data(), static_cast<long>(bytes.size()));
  return crc.GetValue();
}

// A field of n bytes that never holds the space delimiter.
std::string Field(size_t n, char seed) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (seed + i) % 26);
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// CRC

TEST(BCrc, KnownValuesAndPieces) {
  EXPECT_EQ(CrcOf(std::string("123456789")), 0x89A1897Fu);
  EXPECT_EQ(CrcOf(std::string(1, '\0')), 0u);  // a zero byte from 0 stays 0
  EXPECT_EQ(CrcOf(std::string("\x05\0\0\0" "ab c ", 9)), 0x4C3B9D9Fu);

  std::string data = Field(1000, 3);
  BCrc whole, pieces;
  whole.PutBytes(data.data(), 1000);
  pieces.PutBytes(data.data(), 1);
  pieces.PutBytes(data.data() + 1, 0);
  pieces.PutBytes(nullptr, 5);
  pieces.PutBytes(data.data() + 1, 600);
  pieces.PutBytes(data.data() + 601, 399);
  EXPECT_EQ(whole.GetValue(), pieces.GetValue());
  EXPECT_EQ(whole.GetValue(), CrcOf(data));

  // The table, built once per polynomial, follows the construction rule.
  EXPECT_EQ(BCrc::mTable.entries[1], 0x04C11DB7u);
  EXPECT_EQ(BCrc::mTable.entries[128], 0x690CE0EEu);
}

// Two CRC objects of different polynomials share one table, which is built
// for whichever was made last: each still divides by its own polynomial, fed
// in turn, in pieces, and with a third object made after both.
TEST(BCrc, TwoPolynomialsKeepTheirOwnValues) {
  const uint32_t kOther = 0x1EDC6F41u;
  // The division done bit by bit, as the value to reach.
  auto bitwise = [](uint32_t poly, const std::string& bytes) {
    uint32_t v = 0;
    for (unsigned char c : bytes) {
      v ^= static_cast<uint32_t>(c) << 24;
      for (int bit = 0; bit < 8; ++bit) v = (v & 0x80000000u) ? (v << 1) ^ poly : v << 1;
    }
    return v;
  };
  const std::string digits("123456789");
  const std::string data = Field(300, 7);
  ASSERT_NE(bitwise(kOther, digits), 0x89A1897Fu);

  BCrc standard;
  BCrc other(kOther);
  EXPECT_EQ(other.GetPolynomial(), kOther);
  for (size_t at = 0; at < data.size(); at += 100) {
    standard.PutBytes(data.data() + at, 100);
    other.PutBytes(data.data() + at, 100);
  }
  EXPECT_EQ(standard.GetValue(), bitwise(BCrc::kDefaultPolynomial, data));
  EXPECT_EQ(other.GetValue(), bitwise(kOther, data));

  BCrc third;  // the table is now the standard one again
  third.PutBytes(digits.data(), 9);
  other.SetValue(0);
  other.PutBytes(digits.data(), 9);
  EXPECT_EQ(third.GetValue(), 0x89A1897Fu);
  EXPECT_EQ(other.GetValue(), bitwise(kOther, digits));
  EXPECT_EQ(CrcOf(digits), 0x89A1897Fu);
}

// ---------------------------------------------------------------------------
// Delimited fields

TEST(BDelimFieldBuffer, PackedRecordAndFileLayout) {
  BDelimFieldBuffer buf(-1, 4);
  EXPECT_EQ(buf.GetDelimiter(), ' ');
  buf.Clear();
  EXPECT_EQ(buf.Pack("ab", -1), 2);
  EXPECT_EQ(buf.Pack("c", -1), 1);
  ASSERT_EQ(buf.GetBufferSize(), 5);
  EXPECT_GE(buf.GetMaxBytes(), 5);  // grew past the first capacity of 4
  EXPECT_EQ(std::string(buf.GetBytes(), 5), "ab c ");

  std::stringstream s(std::ios::in | std::ios::out | std::ios::binary);
  EXPECT_EQ(buf.WriteHeader(s), 17);
  EXPECT_EQ(buf.Write(s, nullptr), 17);
  std::string bytes = s.str();
  ASSERT_EQ(bytes.size(), 26u);
  EXPECT_EQ(Hex(bytes),
            "44 52 56 4f 55 05 00 00 00 00 00 00 00 00 00 00 20 "  // "DRVO", 0x0555, 0, code 0, delimiter
            "05 00 00 00 61 62 20 63 20");                          // length 5 at 17, bytes at 21

  BDelimFieldBuffer in(-1, 0);
  s.seekg(0);
  EXPECT_EQ(in.ReadHeader(s), 17);
  EXPECT_EQ(in.Read(s, nullptr), 17);
  char field[8];
  EXPECT_EQ(in.Unpack(field, -1), 2);
  EXPECT_STREQ(field, "ab");
  EXPECT_EQ(in.Unpack(field, -1), 1);
  EXPECT_STREQ(field, "c");
  EXPECT_EQ(in.Unpack(field, -1), -1);  // nothing left
}

TEST(BDelimFieldBuffer, UnpackLimitsAndNul) {
  BDelimFieldBuffer buf('|', 16);
  ASSERT_EQ(buf.Pack("xy", -1), 2);
  ASSERT_EQ(buf.Pack("xy", -1), 2);
  ASSERT_EQ(buf.Pack("xyz", -1), 3);
  buf.Clear();

  char field[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(buf.Unpack(field, 2), 2);  // exactly fills: no NUL
  EXPECT_EQ(std::string(field, 4), "xy##");
  EXPECT_EQ(buf.Unpack(field, 3), 2);  // room left: NUL added
  EXPECT_EQ(std::string(field, 4), std::string("xy\0#", 4));
  long before = buf.GetNextByte();
  EXPECT_EQ(buf.Unpack(field, 2), -1);  // longer than allowed, not consumed
  EXPECT_EQ(buf.GetNextByte(), before);
  EXPECT_EQ(buf.Unpack(field, 3), 3);
}

TEST(BDelimFieldBuffer, RefusedFields) {
  BDelimFieldBuffer buf(',', 8);
  EXPECT_EQ(buf.Pack("abc", 4), -1);   // beyond the text
  EXPECT_EQ(buf.Pack("a,b", -1), -1);  // would split when read back
  EXPECT_EQ(buf.Pack(nullptr, -1), -1);
  std::string big(32768, 'q');
  EXPECT_EQ(buf.Pack(big.c_str(), -1), -1);
  EXPECT_EQ(buf.Pack(big.c_str() + 1, -1), 32767);
  EXPECT_EQ(buf.Pack("abc", 2), 2);
  EXPECT_EQ(buf.GetBufferSize(), 32768 + 3);

  // A record without a closing delimiter yields nothing.
  std::stringstream s(std::ios::in | std::ios::out | std::ios::binary);
  s.write("\x03\0\0\0abc", 7);
  s.seekg(0);
  ASSERT_EQ(buf.Read(s, nullptr), 0);
  char field[8];
  EXPECT_EQ(buf.Unpack(field, -1), -1);
}

TEST(BDelimFieldBuffer, HeaderMustCarryTheDelimiter) {
  BDelimFieldBuffer writer(';', 8);
  std::stringstream s(std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_EQ(writer.WriteHeader(s), 17);
  BDelimFieldBuffer other(',', 8);
  s.seekg(0);
  EXPECT_EQ(other.ReadHeader(s), -1);
  s.clear();
  BDelimFieldBuffer same(';', 8);
  EXPECT_EQ(same.ReadHeader(s), 17);
}

// ---------------------------------------------------------------------------
// Length fields

TEST(BLengthFieldBuffer, TextAndNumbers) {
  BLengthFieldBuffer buf(2);
  EXPECT_EQ(buf.Pack("abc", -1), 3);
  EXPECT_EQ(buf.PackInt(7), 4);
  EXPECT_EQ(buf.GetBufferSize(), 15);
  EXPECT_EQ(Hex(std::string(buf.GetBytes(), 15)), "03 00 00 00 00 00 00 00 61 62 63 07 00 00 00");
  EXPECT_EQ(buf.PackFloat(1.5f), 4);
  EXPECT_EQ(buf.PackDouble(-2.25), 8);
  EXPECT_EQ(buf.Pack("", -1), 0);

  std::stringstream s(std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_EQ(buf.Write(s, nullptr), 0);
  BLengthFieldBuffer in(0);
  s.seekg(0);
  ASSERT_EQ(in.Read(s, nullptr), 0);
  char text[4] = {'#', '#', '#', '#'};
  int i = 0;
  float f = 0;
  double d = 0;
  EXPECT_EQ(in.Unpack(text, 2), -1);  // stored length 3 exceeds the limit
  EXPECT_EQ(in.Unpack(text, 3), 3);   // fills exactly: no NUL
  EXPECT_EQ(std::string(text, 4), "abc#");
  EXPECT_EQ(in.UnpackInt(&i), 4);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(in.UnpackFloat(&f), 4);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(in.UnpackDouble(&d), 8);
  EXPECT_EQ(d, -2.25);
  EXPECT_EQ(in.Unpack(text, -1), 0);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(in.UnpackInt(&i), -1);  // nothing left
}

TEST(BLengthFieldBuffer, ShortAndDamagedFields) {
  BLengthFieldBuffer buf(8);
  buf.PackInt(1);
  buf.Pack("", 0);  // record: int (4) + empty field (8)
  buf.Clear();
  int i = 0;
  ASSERT_EQ(buf.UnpackInt(&i), 4);
  double d = 0;
  EXPECT_EQ(buf.UnpackDouble(&d), 8);  // the 8-byte length of the empty field
  EXPECT_EQ(buf.UnpackInt(&i), -1);

  // Two unread bytes are not an int.
  std::stringstream s(std::ios::in | std::ios::out | std::ios::binary);
  s.write("\x02\0\0\0\x01\x02", 6);
  s.seekg(0);
  ASSERT_EQ(buf.Read(s, nullptr), 0);
  EXPECT_EQ(buf.UnpackInt(&i), -1);

  // A field length reaching past the record, or negative, is refused.
  struct Case {
    int64_t length;
  } cases[] = {{5}, {-1}, {INT64_MAX}};
  for (const Case& c : cases) {
    std::string rec(reinterpret_cast<const char*>(&c.length), 8);
    rec += "abcd";
    std::stringstream r(std::ios::in | std::ios::out | std::ios::binary);
    r << Le32(static_cast<int32_t>(rec.size())) << rec;
    r.seekg(0);
    ASSERT_EQ(buf.Read(r, nullptr), 0);
    char out[16];
    EXPECT_EQ(buf.Unpack(out, -1), -1) << c.length;
  }
}

// ---------------------------------------------------------------------------
// Header and buffer basics

TEST(BIOBuffer, ReadHeaderTakesAnyId) {
  std::string header = std::string("ABCD") + "\x34\x12\x78\x56" + "\x11\x22\x33\x44\x55\x66\x77\x88";
  std::stringstream s(header, std::ios::in | std::ios::binary);
  BLengthFieldBuffer buf(0);
  EXPECT_EQ(buf.ReadHeader(s), 16);
  EXPECT_EQ(std::string(buf.GetHeaderId(), 4), "ABCD");
  EXPECT_EQ(buf.GetHeaderWord1(), 0x1234);
  EXPECT_EQ(buf.GetHeaderWord2(), 0x5678);
  EXPECT_EQ(buf.GetCRCCode(), 0x44332211);  // low 32 bits only

  std::stringstream shortHeader(std::string("DRVO\x55\x05", 6), std::ios::in | std::ios::binary);
  EXPECT_EQ(buf.ReadHeader(shortHeader), -1);
}

TEST(BIOBuffer, AssignmentPrintAndSetHeader) {
  BDelimFieldBuffer a('/', 4);
  a.SetHeader("XY");  // too short: unchanged
  EXPECT_EQ(std::string(a.GetHeaderId(), 4), "DRVO");
  a.SetHeader("QRSTU");
  a.SetHeaderWords(9, 10);
  a.Pack("hello", -1);
  a.Pack("world", -1);
  BDelimFieldBuffer b('/', 1);
  b = a;
  EXPECT_EQ(b.GetBufferSize(), 12);
  EXPECT_EQ(std::string(b.GetBytes(), 12), "hello/world/");
  EXPECT_EQ(std::string(b.GetHeaderId(), 4), "QRST");
  EXPECT_EQ(b.GetHeaderWord2(), 10);

  std::ostringstream out;
  b.Print(out);
  EXPECT_EQ(out.str(), "QRSTMaxBytes 12 BufferSize 12 Delimeter '/'\n");
  std::ostringstream lout;
  BLengthFieldBuffer l(32);
  l.Print(lout);
  EXPECT_EQ(lout.str(), "Buffer has characters 32 and Buffer Size 0\n");

  EXPECT_EQ(l.BIOBuffer::Init(64), 1);
  EXPECT_EQ(l.GetMaxBytes(), 64);
  EXPECT_FALSE(l.IsInitialized());
  EXPECT_TRUE(l.Resize(10, true));
  EXPECT_EQ(l.GetMaxBytes(), 64);
}

// ---------------------------------------------------------------------------
// Files

class BBufferFileTest : public ::testing::Test {
 protected:
  testsupport::TempFolder dir{"bbufferfile"};
};

// Records of many sizes, written sequentially, read back sequentially and by
// address; the running CRCs of both directions agree and match the bytes.
TEST_F(BBufferFileTest, RecordsOfManySizesRoundTrip) {
  const size_t sizes[] = {0, 1, 15, 16, 17, 255, 1000, 4095, 4096, 4097, 32767};
  std::string path = dir.File("sub/folder/records.drv");
  std::vector<long> addresses;
  uint32_t writeCrc = 0;
  {
    BDelimFieldBuffer buf(-1, 16);
    BBufferFile file(buf, true);
    ASSERT_TRUE(file.Create(path.c_str(), std::ios::out | std::ios::trunc));
    ASSERT_EQ(file.WriteHeader(), 17);
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i) {
      buf.Clear();
      ASSERT_EQ(buf.Pack(Field(sizes[i], static_cast<char>(i)).c_str(), -1), static_cast<int>(sizes[i]));
      ASSERT_EQ(buf.Pack(std::to_string(i).c_str(), -1), static_cast<int>(std::to_string(i).size()));
      long at = file.Write();
      ASSERT_GE(at, 17);
      addresses.push_back(at);
    }
    writeCrc = file.GetCrc()->GetValue();
    ASSERT_EQ(buf.WriteCRCCode(file.GetStream(), writeCrc), 8);
    file.Close();
  }
  std::string bytes = ReadBytes(path);
  EXPECT_EQ(bytes.substr(0, 4), "DRVO");
  EXPECT_EQ(CrcOf(bytes.substr(17)), writeCrc);
  uint32_t stored = 0;
  std::memcpy(&stored, bytes.data() + 8, 4);
  EXPECT_EQ(stored, writeCrc);

  BDelimFieldBuffer buf(-1, 1);
  BBufferFile file(buf, true);
  ASSERT_TRUE(file.Open(path.c_str(), std::ios::in));
  ASSERT_EQ(file.ReadHeader(), 17);
  EXPECT_EQ(static_cast<uint32_t>(buf.GetCRCCode()), writeCrc);
  std::vector<char> field(80000);
  for (size_t i = 0; i < addresses.size(); ++i) {
    ASSERT_EQ(file.Read(), addresses[i]);
    ASSERT_EQ(buf.Unpack(field.data(), -1), static_cast<int>(sizes[i]));
    EXPECT_EQ(std::string(field.data()), Field(sizes[i], static_cast<char>(i)));
  }
  EXPECT_EQ(file.Read(), -1);  // end of file
  EXPECT_EQ(file.GetCrc()->GetValue(), writeCrc);

  // Direct access, out of order.
  for (size_t k = addresses.size(); k-- > 0;) {
    ASSERT_EQ(file.Read(addresses[k]), addresses[k]);
    ASSERT_EQ(buf.Unpack(field.data(), -1), static_cast<int>(sizes[k]));
    ASSERT_EQ(buf.Unpack(field.data(), -1), static_cast<int>(std::to_string(k).size()));
    EXPECT_EQ(std::string(field.data()), std::to_string(k));
  }
}

TEST_F(BBufferFileTest, CrcMismatchAfterDamage) {
  std::string path = dir.File("crc.drv");
  BLengthFieldBuffer buf(8);
  {
    BBufferFile file(buf, true);
    ASSERT_TRUE(file.Create(path.c_str(), std::ios::out | std::ios::trunc));
    ASSERT_EQ(file.WriteHeader(), 16);
    for (int i = 0; i < 5; ++i) {
      buf.Clear();
      buf.PackInt(i);
      buf.Pack("payload", -1);
      ASSERT_GE(file.Write(), 16);
    }
    ASSERT_EQ(buf.WriteCRCCode(file.GetStream(), file.GetCrc()->GetValue()), 8);
  }
  auto readAll = [&](bool* match) {
    BLengthFieldBuffer in(0);
    BBufferFile file(in, true);
    ASSERT_TRUE(file.Open(path.c_str(), std::ios::in));
    ASSERT_EQ(file.ReadHeader(), 16);
    int records = 0;
    while (file.Read() != -1) ++records;
    EXPECT_EQ(records, 5);
    *match = file.GetCrc()->GetValue() == static_cast<uint32_t>(in.GetCRCCode());
  };
  bool match = false;
  readAll(&match);
  EXPECT_TRUE(match);

  std::string bytes = ReadBytes(path);
  bytes[bytes.size() - 3] ^= 0x20;  // one flipped bit inside the last record
  WriteBytes(path, bytes);
  readAll(&match);
  EXPECT_FALSE(match);
}

TEST_F(BBufferFileTest, AppendRewindAndOverwrite) {
  std::string path = dir.File("append.drv");
  BDelimFieldBuffer buf('\n', 4);
  BBufferFile file(buf, false);
  EXPECT_EQ(file.GetCrc(), nullptr);
  ASSERT_TRUE(file.Create(path.c_str(), std::ios::out | std::ios::trunc));
  ASSERT_EQ(file.WriteHeader(), 17);
  file.Close();

  ASSERT_TRUE(file.Open(path.c_str(), std::ios::in | std::ios::out));
  ASSERT_EQ(file.ReadHeader(), 17);
  buf.Clear();
  buf.Pack("one", -1);
  EXPECT_EQ(file.Append(), 17);
  buf.Clear();
  buf.Pack("two", -1);
  EXPECT_EQ(file.Append(), 17 + 8);
  buf.Clear();
  buf.Pack("TWO", -1);
  EXPECT_EQ(file.Write(17 + 8), 17 + 8);  // same size: overwritten in place
  EXPECT_TRUE(file.Rewind());
  char field[8];
  ASSERT_EQ(file.Read(), 17);
  buf.Unpack(field, 8);
  EXPECT_STREQ(field, "one");
  ASSERT_EQ(file.Read(), 25);
  buf.Unpack(field, 8);
  EXPECT_STREQ(field, "TWO");
  EXPECT_EQ(file.Read(), -1);
  file.Close();
  EXPECT_EQ(ReadBytes(path).size(), 33u);
}

// A record that cannot reach the disk is a failed write: the header, the
// CRC code and each record are reported as failed on a full device, not
// left to the close (whose result says nothing of it). Each write goes to a
// fresh file, so none fails merely because an earlier one did.
TEST_F(BBufferFileTest, WritesToAFullDeviceAreReported) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* name;
    long (*write)(BBufferFile&);
  };
  const Case cases[] = {
      {"header", [](BBufferFile& f) { return f.WriteHeader(); }},
      {"record", [](BBufferFile& f) { return f.Write(); }},
      {"record at an address", [](BBufferFile& f) { return f.Write(0); }},
      {"appended record", [](BBufferFile& f) { return f.Append(); }},
      {"CRC code", [](BBufferFile& f) { return static_cast<long>(f.GetBuffer()->WriteCRCCode(f.GetStream(), 1)); }},
  };
  for (const Case& c : cases) {
    for (bool delimited : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (delimited ? ", delimited fields" : ", length fields"));
      BDelimFieldBuffer delim(-1, 4);
      BLengthFieldBuffer length(4);
      BIOBuffer& buf = delimited ? static_cast<BIOBuffer&>(delim) : static_cast<BIOBuffer&>(length);
      ASSERT_EQ(buf.Pack("record", -1), 6);
      BBufferFile file(buf, true);
      ASSERT_TRUE(file.Create("/dev/full", std::ios::out));
      EXPECT_EQ(c.write(file), -1);
      file.Close();
    }
  }
}

TEST_F(BBufferFileTest, OpenAndCreateRefusals) {
  BDelimFieldBuffer buf(-1, 4);
  BBufferFile file(buf, false);
  std::string path = dir.File("none.drv");
  EXPECT_FALSE(file.Create(path.c_str(), std::ios::in));            // no output flag
  EXPECT_FALSE(file.Create(path.c_str(), std::ios::out));           // must exist without trunc/app
  EXPECT_FALSE(file.Open(path.c_str(), std::ios::in));              // missing
  EXPECT_FALSE(file.Open(path.c_str(), std::ios::out | std::ios::trunc));
  EXPECT_FALSE(file.Open(dir.Path().c_str(), std::ios::in));        // a folder
  EXPECT_TRUE(file.Create(path.c_str(), std::ios::out | std::ios::app));
  file.Close();
  EXPECT_TRUE(file.Create(path.c_str(), std::ios::out));  // exists now
}

// Damaged record lengths are reported without reading or sizing memory past
// the file.
TEST_F(BBufferFileTest, DamagedRecordsReported) {
  struct Case {
    const char* what;
    std::string records;
  } cases[] = {
      {"length beyond the file", Le32(1000) + "abc "},
      {"huge length", Le32(INT32_MAX) + "abc "},
      {"negative length", Le32(-5) + "abc "},
      {"cut length", std::string("\x04\0", 2)},
  };
  for (const Case& c : cases) {
    std::string path = dir.File("damaged.drv");
    BDelimFieldBuffer writer(-1, 4);
    std::stringstream header(std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_EQ(writer.WriteHeader(header), 17);
    WriteBytes(path, header.str() + Le32(2) + "x " + c.records);

    BDelimFieldBuffer buf(-1, 4);
    BBufferFile file(buf, true);
    ASSERT_TRUE(file.Open(path.c_str(), std::ios::in)) << c.what;
    ASSERT_EQ(file.ReadHeader(), 17) << c.what;
    EXPECT_EQ(file.Read(), 17) << c.what;
    EXPECT_EQ(file.Read(), -1) << c.what;
    EXPECT_LT(buf.GetMaxBytes(), 1000) << c.what;
    EXPECT_EQ(buf.GetBufferSize(), 0) << c.what;
    char field[4];
    EXPECT_EQ(buf.Unpack(field, 4), -1) << c.what;
    // The first record is still there by address.
    EXPECT_EQ(file.Read(17), 17) << c.what;
  }
}

TEST_F(BBufferFileTest, HeaderOfTruncatedFile) {
  std::string path = dir.File("short.drv");
  WriteBytes(path, "DRVO\x55\x05");
  BLengthFieldBuffer buf(4);
  BBufferFile file(buf, false);
  ASSERT_TRUE(file.Open(path.c_str(), std::ios::in));
  EXPECT_EQ(file.ReadHeader(), -1);
  EXPECT_EQ(file.GetHeaderSize(), 0);
}

// A stream that cannot seek or tell its size: records are read in pieces, so
// a damaged length sizes memory only by the bytes that really arrive.
TEST(BVariableLengthBuffer, StreamWithoutSize) {
  struct NoSeekBuf : std::streambuf {
    explicit NoSeekBuf(std::string bytes) : data(std::move(bytes)) {
      setg(&data[0], &data[0], &data[0] + data.size());
    }
    std::string data;
  };
  std::string big(3 * 1024 * 1024 + 7, 'z');
  NoSeekBuf good(Le32(static_cast<int32_t>(big.size())) + big);
  std::istream in(&good);
  BLengthFieldBuffer buf(0);
  EXPECT_EQ(buf.Read(in, nullptr), -1);  // the address cannot be told...
  EXPECT_EQ(buf.GetBufferSize(), static_cast<long>(big.size()));  // ...but the record arrived
  EXPECT_EQ(std::memcmp(buf.GetBytes(), big.data(), big.size()), 0);

  NoSeekBuf damaged(Le32(INT32_MAX) + std::string(100, 'y'));
  std::istream bad(&damaged);
  BLengthFieldBuffer small(0);
  small.Read(bad, nullptr);
  EXPECT_EQ(small.GetBufferSize(), 0);
  EXPECT_LE(small.GetMaxBytes(), 1L << 20);
}
