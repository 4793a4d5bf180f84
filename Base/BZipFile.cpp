#include "BZipFile.h"

#include <fcntl.h>
#include <limits.h>
#include <minizip/zip.h>
#include <zlib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BDravoPath.h"
#include "BError.h"
#include "BPath.h"

namespace {

// Both directions stream through buffers of this size.
constexpr unsigned kBufferSize = 16384;

// The archive stream goes through Bfopen like every other file of the system;
// the other stream operations are minizip's plain C stream ones.
voidpf ZCALLBACK OpenArchiveStream(voidpf, const char* filename, int mode) {
  if (filename == nullptr) return nullptr;
  const char* how = nullptr;
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
    how = "rb";
  else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
    how = "r+b";  // appending: the entry headers are patched after their data
  else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
    how = "wb";
  return how != nullptr ? Bfopen(filename, how) : nullptr;
}

zlib_filefunc_def ArchiveStreamFunctions() {
  zlib_filefunc_def io;
  fill_fopen_filefunc(&io);
  io.zopen_file = OpenArchiveStream;
  return io;
}

unzFile OpenArchive(const char* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  zlib_filefunc_def io = ArchiveStreamFunctions();
  return unzOpen2(path, &io);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The current entry's information and its whole name: as many bytes as the
// archive records for it (up to 65,535), zero bytes included, so that names
// sharing a long beginning are never taken for one another.
int CurrentEntry(unzFile archive, unz_file_info* info, std::string* name) {
  int err = unzGetCurrentFileInfo(archive, info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (err != UNZ_OK) return err;
  name->assign(info->size_filename, '\0');
  if (name->empty()) return UNZ_OK;
  return unzGetCurrentFileInfo(archive, info, &(*name)[0], info->size_filename, nullptr, 0, nullptr, 0);
}

// Equal names, ASCII letters compared without regard to case.
bool SameNameNoCase(const std::string& a, const char* b, size_t bLength) {
  if (a.size() != bLength) return false;
  for (size_t i = 0; i < bLength; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The deepest folder of path that exists ("/" at worst).
std::string NearestExistingFolder(std::string path) {
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    if (path.empty() || path == "/" || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
      return path.empty() ? "/" : path;
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
  }
}

// Why the name cannot be written as it is at outPath (empty when it can): a
// file system takes neither a zero byte nor a component longer than its
// limit, and no path may be longer than the system's limit. A name that
// cannot be held is refused rather than cut, since a cut name is not the
// entry's own and may be another entry's.
std::string WhyNameNotHeld(const std::string& writeName, const std::string& outPath) {
  if (writeName.find('\0') != std::string::npos) return "its name holds a zero byte";
  if (outPath.size() >= PATH_MAX) return "its path would be longer than " + std::to_string(PATH_MAX - 1) + " bytes";
  errno = 0;
  const long limit = pathconf(NearestExistingFolder(outPath).c_str(), _PC_NAME_MAX);
  const size_t most = limit > 0 ? static_cast<size_t>(limit) : limit < 0 && errno == 0 ? SIZE_MAX : NAME_MAX;
  size_t start = 0;
  for (;;) {
    const size_t slash = writeName.find('/', start);
    const size_t end = slash == std::string::npos ? writeName.size() : slash;
    if (end - start > most)
      return "one of the names in its path is " + std::to_string(end - start) + " bytes long, more than the " +
             std::to_string(most) + " the disk takes";
    if (slash == std::string::npos) return std::string();
    start = slash + 1;
  }
}

// Tells the user which entry was left out and why, naming it whole (a zero
// byte shown as "\0").
void WarnNotExtracted(const std::string& name, const std::string& why) {
  std::string shown;
  for (char c : name) {
    if (c == '\0')
      shown += "\\0";
    else
      shown += c;
  }
  const std::string text = "Zip entry \"" + shown + "\" was not extracted: " + why + ".";
  bWarning(text.c_str());
}

// True when the name, appended to a folder, stays inside it by its text: it
// is not absolute (no leading separator, no drive letter) and no component
// (between "/" or "\") is "..".
bool NameStaysInside(const char* name) {
  if (IsSeparator(name[0])) return false;
  if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':') return false;
  const char* part = name;
  for (const char* p = name;; ++p) {
    if (*p == '\0' || IsSeparator(*p)) {
      if (p - part == 2 && part[0] == '.' && part[1] == '.') return false;
      if (*p == '\0') return true;
      part = p + 1;
    }
  }
}

// The path with every symbolic link of its existing part resolved: the
// canonical form of the deepest existing folder, then the missing components
// as text. Empty when that cannot be told (an existing item that does not
// resolve, such as a dangling link or a link loop, or no resolvable folder).
std::string ResolveExisting(std::string path) {
  if (path.empty()) path = ".";
  std::vector<std::string> missing;  // innermost first
  for (;;) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) != nullptr) {
      std::string result(real);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (it->empty() || *it == ".") continue;
        if (*it == "..") {
          size_t slash = result.rfind('/');
          result.erase(slash == 0 ? 1 : slash);
          continue;
        }
        if (result.back() != '/') result += '/';
        result += *it;
      }
      return result;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return std::string();  // exists, yet does not resolve
    if (path == "/" || path == ".") return std::string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
      missing.push_back(path);
      path = ".";
    } else {
      missing.push_back(path.substr(slash + 1));
      path = slash == 0 ? "/" : path.substr(0, slash);
    }
  }
}

// True when the resolved path is the resolved folder or lies inside it.
bool LiesInside(const std::string& folder, const std::string& path) {
  if (folder.empty() || path.empty()) return false;
  if (path == folder) return true;
  if (folder == "/") return path[0] == '/';
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Makes the missing folders of path (the process umask applies, so extracted
// folders are not opened to other users).
bool MakeMissingFolders(const std::string& path) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') continue;
    const std::string prefix = p.substr(0, i);
    struct stat st;
    if (stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// An entry's data is written into a new file beside its place and put in
// place only when all of it was written and checked, so that a failed
// extraction (a full disk, damaged data) leaves an existing file as it was
// and no half file under the entry's name.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { Discard(); }

  // Creates the new file beside path (under a short name of its own, so
  // that the longest entry names still fit); false when that cannot be done,
  // with the reason in Error().
  bool Open(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::string temp = folder + ".part-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
      const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) {
        fError = errno;
        if (fError == EEXIST) continue;
        return false;
      }
      fFile = fdopen(fd, "wb");
      if (fFile == nullptr) {
        fError = errno;
        close(fd);
        unlink(temp.c_str());
        return false;
      }
      fPath = path;
      fTemp = temp;
      return true;
    }
    return false;
  }
  int Error() const { return fError; }
  bool Write(const char* data, size_t n) { return fwrite(data, 1, n, fFile) == n; }
  // Closes the new file; false when what it holds did not all reach it.
  bool Close() {
    FILE* f = fFile;
    fFile = nullptr;
    return f != nullptr && fclose(f) == 0;
  }
  // Puts the closed file in place of what was at the path (a file or a
  // link is replaced, never followed).
  bool Place() {
    if (fTemp.empty() || rename(fTemp.c_str(), fPath.c_str()) != 0) return false;
    fTemp.clear();
    return true;
  }
  void Discard() {
    if (fFile != nullptr) fclose(fFile);
    fFile = nullptr;
    if (!fTemp.empty()) unlink(fTemp.c_str());
    fTemp.clear();
  }

 private:
  FILE* fFile = nullptr;
  int fError = 0;
  std::string fPath;
  std::string fTemp;
};

// The pieces of a ";"-separated list, empty pieces left out.
std::vector<std::string> SplitList(const char* list) {
  std::vector<std::string> items;
  std::string item;
  for (const char* p = list;; ++p) {
    if (*p == ';' || *p == '\0') {
      if (!item.empty()) items.push_back(item);
      item.clear();
      if (*p == '\0') break;
    } else {
      item += *p;
    }
  }
  return items;
}

}  // namespace

BZipFile::BZipFile() : fArchive(nullptr) {}

BZipFile::BZipFile(BString const& path) : fArchive(OpenArchive(path.c_str())) {}

BZipFile::BZipFile(char* path) : fArchive(OpenArchive(path)) {}

BZipFile::~BZipFile() { CloseFile(); }

bool BZipFile::CloseFile() {
  if (fArchive == nullptr) return false;
  unzClose(fArchive);
  fArchive = nullptr;
  return true;
}

bool BZipFile::Openfile(BString const& path) {
  if (fArchive != nullptr) return true;
  fArchive = OpenArchive(path.c_str());
  return fArchive != nullptr;
}

BString BZipFile::ListFiles() {
  BString result;
  if (fArchive == nullptr) return result;
  if (unzGoToFirstFile(fArchive) != UNZ_OK) return result;
  for (;;) {
    std::string name;
    unz_file_info info;
    if (CurrentEntry(fArchive, &info, &name) != UNZ_OK) return BString();
    // The list is text: a name holding a zero byte shows up to it.
    if (name[0] != '\0') {
      result += name.c_str();
      result += ";";
    }
    const int err = unzGoToNextFile(fArchive);
    if (err == UNZ_END_OF_LIST_OF_FILE) return result;
    if (err != UNZ_OK) return BString();
  }
}

bool BZipFile::ExtractAll(BString const& destFolder, bool keepFolders) {
  if (fArchive == nullptr) return false;
  unz_global_info global;
  if (unzGetGlobalInfo(fArchive, &global) != UNZ_OK) return false;
  if (global.number_entry == 0) return true;
  if (unzGoToFirstFile(fArchive) != UNZ_OK) return false;
  // An entry whose name cannot be held is that entry's trouble alone: it is
  // left out (and reported) and the others still extract.
  bool all = true;
  for (;;) {
    const int status = do_extract_currentfile(destFolder, !keepFolders, false);
    if (status == kNameNotHeld)
      all = false;
    else if (status != UNZ_OK)
      return false;
    const int err = unzGoToNextFile(fArchive);
    if (err == UNZ_END_OF_LIST_OF_FILE) return all;
    if (err != UNZ_OK) return false;
  }
}

bool BZipFile::ExtractFile(BString const& entryName, BString const& destFolder, bool keepFolders) {
  if (fArchive == nullptr) return false;
  // Case-insensitive search (ASCII letters) over the whole names (minizip's
  // own search reads only the beginning of a long name, so it could take one
  // entry for another); the previous entry stays current when nothing
  // matches.
  unz64_file_pos before;
  if (unzGetFilePos64(fArchive, &before) != UNZ_OK) return false;
  const char* wanted = entryName.c_str();
  const size_t wantedLength = strlen(wanted);
  for (int err = unzGoToFirstFile(fArchive); err == UNZ_OK; err = unzGoToNextFile(fArchive)) {
    std::string name;
    unz_file_info info;
    if (CurrentEntry(fArchive, &info, &name) != UNZ_OK) break;
    if (SameNameNoCase(name, wanted, wantedLength))
      return do_extract_currentfile(destFolder, !keepFolders, false) == UNZ_OK;
  }
  unzGoToFilePos64(fArchive, &before);
  return false;
}

int BZipFile::do_extract_currentfile(BString const& destFolder, bool withoutPath, bool /*overwrite*/) {
  if (fArchive == nullptr) return UNZ_PARAMERROR;
  std::string name;
  unz_file_info info;
  int err = CurrentEntry(fArchive, &info, &name);
  if (err != UNZ_OK) return err;

  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBufferSize]);
  if (!buffer) return UNZ_INTERNALERROR;

  size_t filePart = 0;
  for (size_t i = 0; i < name.size(); ++i)
    if (IsSeparator(name[i])) filePart = i + 1;
  const std::string writeName = withoutPath ? name.substr(filePart) : name;
  // Text up to a zero byte only: such a name is refused below.
  const char* writeText = writeName.c_str();

  // The name must not lead out of the destination by its text...
  if (!NameStaysInside(writeText)) return kUnsafeEntry;

  BString dest(destFolder);
  BDravoPath out(&dest, BPath::kPosixPath);
  const std::string destReal = ResolveExisting(out.GetFullPath());
  out.AppendPath(writeText, BPath::kPosixPath, true);
  const std::string outPath = out.GetFullPath();
  // ...nor through a symbolic link already on disk.
  const std::string outReal = ResolveExisting(outPath);
  if (!LiesInside(destReal, outReal)) return kUnsafeEntry;
  const std::string whyNotHeld = WhyNameNotHeld(writeName, outPath);
  if (!whyNotHeld.empty()) {
    WarnNotExtracted(name, whyNotHeld);
    return kNameNotHeld;
  }

  err = unzOpenCurrentFile(fArchive);
  if (err != UNZ_OK) return err;

  // A folder entry (its name ends in a separator) makes its folder when the
  // folders are kept and writes nothing.
  if (writeName.empty() || IsSeparator(writeName.back())) {
    int status = UNZ_OK;
    if (!withoutPath) {
      std::string folder(outPath);
      while (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
      if (!LiesInside(destReal, ResolveExisting(folder)) || !MakeMissingFolders(folder)) status = UNZ_ERRNO;
    }
    unzCloseCurrentFile(fArchive);
    return status;
  }

  Output output;
  bool opened = output.Open(outPath);
  if (!opened && !withoutPath) {
    // Make the entry's folders (the destination too) and try once more.
    const size_t slash = outPath.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      const std::string folder = outPath.substr(0, slash);
      if (LiesInside(destReal, ResolveExisting(folder)) && MakeMissingFolders(folder) &&
          LiesInside(destReal, ResolveExisting(outPath)))
        opened = output.Open(outPath);
    }
  }
  if (!opened) {
    // A file that cannot be written is a failure, not a silent skip.
    unzCloseCurrentFile(fArchive);
    if (output.Error() == ENAMETOOLONG) {
      // The new file's own path beside the entry's place is too long.
      WarnNotExtracted(name, "its path would be too long");
      return kNameNotHeld;
    }
    return UNZ_ERRNO;
  }

  int status = UNZ_OK;
  uLong crc = crc32(0L, Z_NULL, 0);
  unsigned long long written = 0;
  for (;;) {
    const int n = unzReadCurrentFile(fArchive, buffer.get(), kBufferSize);
    if (n < 0) {
      status = UNZ_ERRNO;
      break;
    }
    if (n == 0) break;
    if (!output.Write(buffer.get(), static_cast<size_t>(n))) {
      status = UNZ_ERRNO;
      break;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.get()), static_cast<uInt>(n));
    written += static_cast<unsigned>(n);
  }
  if (!output.Close() && status == UNZ_OK) status = UNZ_ERRNO;
  const int closed = unzCloseCurrentFile(fArchive);
  if (status == UNZ_OK && closed == UNZ_CRCERROR) status = UNZ_CRCERROR;
  // The reader checks the CRC only once the recorded size has been read; data
  // that ends before it (a stored entry cut short, a deflate stream that
  // finishes early) is checked here, so that it is not taken for the file.
  if (status == UNZ_OK && (written != info.uncompressed_size || crc != info.crc)) status = UNZ_CRCERROR;
  if (status == UNZ_OK && !output.Place()) status = UNZ_ERRNO;
  return status;
}

bool BZipFile::check_exist_file(BString const& path) {
  FILE* f = Bfopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  fclose(f);
  return true;
}

void BZipFile::change_file_date(BString const&, unsigned long, tm_unz_s) {}

bool BZipFile::AddFiles(BString const& archivePath, BString const& fileList, bool /*unused*/) {
  const std::string path(archivePath.c_str());
  if (path.empty()) return false;
  const bool existed = check_exist_file(archivePath);
  unsigned long long originalSize = 0;
  if (existed && !fileSize(path.c_str(), originalSize)) return false;

  zlib_filefunc_def io = ArchiveStreamFunctions();
  zipFile zip = zipOpen2(path.c_str(), existed ? APPEND_STATUS_CREATEAFTER : APPEND_STATUS_CREATE, nullptr, &io);
  if (zip == nullptr) return false;

  // The archive as a file on disk, whatever name (a link, another spelling)
  // an item gives it.
  struct stat archiveFile;
  const bool archiveKnown = stat(path.c_str(), &archiveFile) == 0;

  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBufferSize]);
  bool ok = static_cast<bool>(buffer);
  const std::vector<std::string> items = SplitList(fileList.c_str());
  for (size_t i = 0; ok && i < items.size(); ++i) {
    const std::string& item = items[i];
    // Zeroed entry information: the fixed DOS date value 0x00200000, no
    // attributes.
    zip_fileinfo entryInfo;
    memset(&entryInfo, 0, sizeof entryInfo);
    if (zipOpenNewFileInZip(zip, item.c_str(), &entryInfo, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION) != ZIP_OK) {
      ok = false;
      break;
    }
    FILE* in = Bfopen(item.c_str(), "rb");
    if (in == nullptr) {
      ok = false;
      break;
    }
    // The archive cannot hold itself: read while it is being written, it
    // grows ahead of its own reading and the entry never ends (it fills
    // the disk). It is refused like a file that cannot be opened.
    struct stat itemFile;
    if (archiveKnown && fstat(fileno(in), &itemFile) == 0 && itemFile.st_dev == archiveFile.st_dev &&
        itemFile.st_ino == archiveFile.st_ino) {
      fclose(in);
      ok = false;
      break;
    }
    for (;;) {
      const size_t n = fread(buffer.get(), 1, kBufferSize, in);
      if (n > 0 && zipWriteInFileInZip(zip, buffer.get(), static_cast<unsigned>(n)) != ZIP_OK) {
        ok = false;
        break;
      }
      if (n < kBufferSize) {
        if (ferror(in)) ok = false;
        break;
      }
    }
    fclose(in);
    if (zipCloseFileInZip(zip) != ZIP_OK) ok = false;
  }
  // Closing always releases the writer; it writes the central directory and
  // the end record.
  if (zipClose(zip, nullptr) != ZIP_OK) ok = false;

  if (!ok) {
    // Leave the disk as it was: no half-written archive.
    const bool restored =
        existed ? truncate(path.c_str(), static_cast<off_t>(originalSize)) == 0 : unlink(path.c_str()) == 0;
    (void)restored;  // nothing more can be done when it fails
  }
  return ok;
}
