#include "engine/runtime/datafiles.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>

#include <sys/stat.h>

#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/xfpath.h"
#include "engine/runtime/arrays.h"
#include "engine/runtime/codereader.h"
#include "engine/runtime/datareaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/names.h"
#include "engine/runtime/players.h"
#include "engine/runtime/startup.h"
#include "platform/le_bytes.h"
#include "platform/regular_file.h"

namespace {

int g_mode = 0;
std::string g_currentPath;

constexpr char kMagic[] = "ZULDAT";
constexpr std::uint16_t kMark = 0xFEBA;
constexpr std::uint16_t kVersion = 2;
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kRunBytes = 20;

// Sets the mode for the time of one read or write.
class ModeScope {
 public:
  ModeScope(int m, const std::string& path) : saved_(g_mode) {
    g_mode = m;
    g_currentPath = path;
  }
  ~ModeScope() { g_mode = saved_; }
  ModeScope(const ModeScope&) = delete;
  ModeScope& operator=(const ModeScope&) = delete;

 private:
  int saved_;
};

void Put(std::vector<std::uint8_t>* out, std::uint32_t v, int width) {
  out->resize(out->size() + std::size_t(width));
  if (width == 2)
    le::Put16(out->data() + out->size() - 2, v);
  else
    le::Put32(out->data() + out->size() - 4, v);
}

// Reads fields from the bytes of a file, never past their end.
struct Cursor {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  std::size_t left() const { return bytes.size() - at; }
  bool u8(std::uint32_t* v) {
    if (left() < 1) return false;
    *v = bytes[at++];
    return true;
  }
  bool u16(std::uint32_t* v) {
    if (left() < 2) return false;
    *v = le::U16(bytes.data() + at);
    at += 2;
    return true;
  }
  bool u32(std::uint32_t* v) {
    if (left() < 4) return false;
    *v = le::U32(bytes.data() + at);
    at += 4;
    return true;
  }
};

std::string FromFile(const std::string& message, const std::string& path) {
  return message + " (from file " + path + ") ";
}

// A relative name starts from the home directory (the program's folder),
// as every engine path does.
std::optional<std::filesystem::path> HostPath(const std::string& path) {
  const std::string full = XfPath_makeAbsolute(path.c_str());
  return Engine_hostPath(full.empty() ? path : full);
}

// The data file as this machine names it and what is wrong with it, for the
// user who has to find it: "/home/.../KESTDEMO.DAT: why".
std::string OnThisMachine(const std::string& path, const std::string& why) {
  const auto host = HostPath(path);
  return (host ? host->string() : std::string("(not on a drive of this machine)")) + ": " + why;
}

// The same after the program's own name of the file: the detail of a
// message that names it ("C:\X.DAT -- /home/.../X.DAT: why").
std::string FileAndWhy(const std::string& path, const std::string& why) {
  return path + " -- " + OnThisMachine(path, why);
}

// Why the file at `host` could not be read, for the user.
std::string WhyNotRead(const std::filesystem::path& host, int error) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return "it is not a plain file";
  return std::strerror(error != 0 ? error : EIO);
}

// Why no new file could be put at `host`, for the user.
std::string WhyNotWritten(const std::filesystem::path& host, int error) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return "it is not a plain file";
    if (plat::IsReadOnlyFile(host)) return "the file is read-only";
  }
  return plat::WhyNoNewFile(host, error != 0 ? error : EIO);
}

// The way out of a data file the program cannot read, after what is wrong.
constexpr const char* kAfresh = "; removing it lets the program start afresh without it";

// What a file that is no data file of this engine holds, and the way out.
std::string NotADataFile(std::size_t size) {
  const char* what = size == 0             ? "the file is empty"
                     : size < kHeaderBytes ? "the file is cut short"
                                           : "the file is not a data file (damaged, or of another kind)";
  return std::string(what) + kAfresh;
}

// Elements on their way between an array's byte form in memory and the
// form in a file: a run's type and name (numbers and ids in memory,
// name-table indexes in a file), and `count` elements of `size` bytes each.
struct Element {
  std::int16_t type;
  std::int16_t name;
  std::int32_t size;
  std::int32_t count;
  std::vector<std::uint8_t> bytes;
};

// Runs of equal neighbours over the elements: uint32 run count, the runs,
// uint32 data size, the data.
void PutRuns(const std::vector<Element>& elements, std::vector<std::uint8_t>* out) {
  std::vector<ArrayRun> runs;
  std::int32_t offset = 0;
  std::int32_t index = 0;
  for (const Element& e : elements) {
    if (!runs.empty() && runs.back().typeNumber == e.type && runs.back().nameId == e.name &&
        runs.back().elementSize == e.size) {
      runs.back().count += e.count;
    } else {
      runs.push_back({e.type, e.name, index, e.count, e.size, offset});
    }
    index += e.count;
    offset += std::int32_t(e.bytes.size());
  }
  Put(out, std::uint32_t(runs.size()), 4);
  for (const ArrayRun& r : runs) {
    Put(out, std::uint16_t(r.typeNumber), 2);
    Put(out, std::uint16_t(r.nameId), 2);
    Put(out, std::uint32_t(r.firstIndex), 4);
    Put(out, std::uint32_t(r.count), 4);
    Put(out, std::uint32_t(r.elementSize), 4);
    Put(out, std::uint32_t(r.dataOffset), 4);
  }
  Put(out, std::uint32_t(offset), 4);
  for (const Element& e : elements) out->insert(out->end(), e.bytes.begin(), e.bytes.end());
}

// Arrays inside arrays inside ... deeper than this are refused.
constexpr int kMaxNesting = 32;

bool IsArrayType(const TypeRecord* type) {
  return Types_array() && type && TypeRecord::isA(type, Types_array());
}

// Values whose byte form is a path: kept relative to the data file.
bool IsPathType(const TypeRecord* type) {
  return type && ((Types_dataFile() && TypeRecord::isA(type, Types_dataFile())) ||
                  (Types_scriptValue() && TypeRecord::isA(type, Types_scriptValue())) ||
                  DataReaders_keepsPaths(type));
}

// Each element made into a value and its byte form taken again (in the
// mode of the moment); false when an element makes none.
bool RemakeElements(const TypeRecord* type, std::int16_t typeField, std::int16_t nameField,
                    const std::uint8_t* d, std::int32_t count, std::size_t size,
                    std::vector<Element>* elements) {
  for (std::int32_t k = 0; k < count; ++k) {
    const std::vector<std::uint8_t> element(d + std::size_t(k) * size, d + std::size_t(k + 1) * size);
    RefPtr<Thing> value(Arrays_ValueFromBytes(type, element));
    std::vector<std::uint8_t> bytes;
    if (!value || !Arrays_ByteFormOf(value.get(), &bytes)) return false;
    elements->push_back({typeField, nameField, std::int32_t(bytes.size()), 1, std::move(bytes)});
  }
  return true;
}

// An array's elements in the file form: names through `indexOf`, arrays
// inside it converted in turn (their byte sizes change, so the runs are
// made again). Links cannot be stored.
template <class IndexOf>
bool MemoryToFile(ArrayObject* array, IndexOf& indexOf, std::vector<std::uint8_t>* out, int depth) {
  if (depth > kMaxNesting) return false;
  std::vector<Element> elements;
  for (std::int32_t i = 0; i < array->runCount(); ++i) {
    const ArrayRun r = array->run(i);
    const TypeRecord* type = TypeRecord_ByNumber(r.typeNumber);
    if (!type) return false;
    if (Types_link() && TypeRecord::isA(type, Types_link()))
      Errors_Fatal("Links can't be stored in .dat files");
    const std::int16_t nameIndex = indexOf(r.nameId);
    const std::int16_t typeIndex = indexOf(type->nameId());
    const std::size_t size = std::size_t(r.elementSize);
    if (IsPathType(type)) {
      const std::vector<std::uint8_t> run(array->elementData() + r.dataOffset,
                                          array->elementData() + r.dataOffset + size * std::size_t(r.count));
      if (!RemakeElements(type, typeIndex, nameIndex, run.data(), r.count, size, &elements)) return false;
      continue;
    }
    if (!IsArrayType(type)) {
      // the run's bytes as they are
      const std::uint8_t* d = array->elementData() + r.dataOffset;
      elements.push_back({typeIndex, nameIndex, r.elementSize, r.count,
                          std::vector<std::uint8_t>(d, d + size * std::size_t(r.count))});
      continue;
    }
    for (std::int32_t k = 0; k < r.count; ++k) {
      // copied out first: making the inner array may move the cache's blocks
      const std::uint8_t* d = array->elementData() + r.dataOffset + std::size_t(k) * size;
      const std::vector<std::uint8_t> element(d, d + size);
      RefPtr<ArrayObject> inner(ArrayObject::fromBytes(element));
      std::vector<std::uint8_t> bytes;
      if (!inner || !MemoryToFile(inner.get(), indexOf, &bytes, depth + 1)) return false;
      elements.push_back({typeIndex, nameIndex, std::int32_t(bytes.size()), 1, std::move(bytes)});
    }
  }
  PutRuns(elements, out);
  return true;
}

// The names of a file, looked up again in this program.
struct FileNames {
  std::vector<std::string> texts;
  const std::string* path;
};

// A file-form array (run count, runs with name-table indexes, data size,
// data) at the cursor, turned into the byte form of memory (type numbers,
// name ids, arrays inside converted in turn, the element type 0). False
// with the message set on anything that does not fit.
bool FileToMemory(Cursor* c, const FileNames& names, std::vector<std::uint8_t>* out, std::string* error,
                  int depth) {
  const std::string& path = *names.path;
  std::uint32_t runCount = 0;
  if (depth > kMaxNesting || !c->u32(&runCount) || runCount > c->left() / kRunBytes) {
    *error = FromFile("Error reading table from file", path);
    return false;
  }
  struct FileRun {
    const TypeRecord* type;
    std::int16_t nameId;
    std::int32_t count;
    std::int32_t size;
  };
  std::vector<FileRun> runs;
  std::int64_t first = 0;
  std::int64_t offset = 0;
  for (std::uint32_t i = 0; i < runCount; ++i) {
    const std::uint8_t* r = c->bytes.data() + c->at;
    c->at += kRunBytes;
    const std::uint16_t typeIndex = le::U16(r);
    const std::uint16_t nameIndex = le::U16(r + 2);
    if (typeIndex >= names.texts.size() || nameIndex >= names.texts.size()) {
      *error = FromFile("Error reading table from file", path);
      return false;
    }
    const TypeRecord* type = TypeTable_FindByName(names.texts[typeIndex].c_str());
    if (!type) {
      *error = FromFile("Unknown type used in array: " + names.texts[typeIndex], path);
      return false;
    }
    const std::int32_t firstIndex = le::S32(r + 4);
    const std::int32_t count = le::S32(r + 8);
    const std::int32_t size = le::S32(r + 12);
    const std::int32_t dataOffset = le::S32(r + 16);
    // every run must follow the one before it
    if (count <= 0 || size <= 0 || firstIndex != first || dataOffset != offset) {
      *error = FromFile("Error reading table from file", path);
      return false;
    }
    first += count;
    offset += std::int64_t(count) * size;
    if (offset > 0x7FFFFFFF) {
      *error = FromFile("Error reading table from file", path);
      return false;
    }
    runs.push_back({type, Names_IdOfName(names.texts[nameIndex].c_str()), count, size});
  }
  std::uint32_t dataSize = 0;
  if (!c->u32(&dataSize) || dataSize > c->left()) {
    *error = FromFile("Error reading data from file", path);
    return false;
  }
  if (dataSize != offset) {
    *error = FromFile("Error reading table from file", path);
    return false;
  }
  Cursor data{c->bytes.subspan(c->at, dataSize), 0};
  c->at += dataSize;
  std::vector<Element> elements;
  for (const FileRun& r : runs) {
    const std::int16_t typeNumber = TypeRecord::typeNumber(r.type);
    const std::size_t size = std::size_t(r.size);
    if (IsPathType(r.type)) {
      if (!RemakeElements(r.type, typeNumber, r.nameId, data.bytes.data() + data.at, r.count, size,
                          &elements)) {
        *error = FromFile("Error reading data from file", path);
        return false;
      }
      data.at += size * std::size_t(r.count);
      continue;
    }
    if (!IsArrayType(r.type)) {
      const std::uint8_t* d = data.bytes.data() + data.at;
      elements.push_back({typeNumber, r.nameId, r.size, r.count,
                          std::vector<std::uint8_t>(d, d + size * std::size_t(r.count))});
      data.at += size * std::size_t(r.count);
      continue;
    }
    for (std::int32_t k = 0; k < r.count; ++k) {
      // the inner array must fill its element exactly
      Cursor inner{data.bytes.subspan(data.at, size), 0};
      std::vector<std::uint8_t> bytes;
      if (!FileToMemory(&inner, names, &bytes, error, depth + 1)) return false;
      if (inner.left() != 0) {
        *error = FromFile("Error reading data from file", path);
        return false;
      }
      data.at += size;
      elements.push_back({typeNumber, r.nameId, std::int32_t(bytes.size()), 1, std::move(bytes)});
    }
  }
  PutRuns(elements, out);
  // the element type as adding the elements works it out
  const TypeRecord* common = nullptr;
  for (const FileRun& r : runs) common = common ? TypeRecord_CommonAncestor(common, r.type) : r.type;
  Put(out, std::uint16_t(common ? TypeRecord::typeNumber(common) : 0), 2);
  return true;
}

}  // namespace

int DataFile_mode() { return g_mode; }
const std::string& DataFile_currentPath() { return g_currentPath; }

bool DataFile_Encode(ArrayObject* array, std::vector<std::uint8_t>* out) {
  // The header in one piece (GCC 12 misjudges a few small appends to an
  // emptied vector as writes past its first allocation).
  std::uint8_t header[kHeaderBytes];
  std::memcpy(header, kMagic, 6);
  le::Put16(header + 6, kMark);
  le::Put16(header + 8, kVersion);
  le::Put16(header + 10, 0);
  out->assign(header, header + kHeaderBytes);
  const ModeScope scope(2, array->path());
  std::vector<std::int16_t> ids;
  auto indexOf = [&](std::int16_t id) {
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id) return std::int16_t(i);
    ids.push_back(id);
    return std::int16_t(ids.size() - 1);
  };
  std::vector<std::uint8_t> body;
  if (!MemoryToFile(array, indexOf, &body, 0)) {
    Engine_setCurrentMessage("Error writing table to file");
    return false;
  }
  if (ids.size() > 0xFFFF) {
    Engine_setCurrentMessage("Error writing name table to file");
    return false;
  }
  out->push_back(0);
  Put(out, std::uint32_t(ids.size()), 2);
  for (std::int16_t id : ids) {
    const char* text = Names_NameOfId(id);
    const std::size_t n = std::strlen(text);
    if (n > 255) {
      Engine_setCurrentMessage("Error writing name table to file");
      return false;
    }
    out->push_back(std::uint8_t(n));
    out->insert(out->end(), text, text + n);
  }
  out->insert(out->end(), body.begin(), body.end());
  return true;
}

bool DataFile_Decode(ArrayObject* array, std::span<const std::uint8_t> bytes, const std::string& path,
                     std::string* error) {
  array->clearElements();
  if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), kMagic, 6) != 0 ||
      le::U16(bytes.data() + 6) != kMark)
    Errors_Fatal(("Wrong format for data file: " + path).c_str(),
                 OnThisMachine(path, NotADataFile(bytes.size())));
  const std::uint16_t version = le::U16(bytes.data() + 8);
  const std::uint16_t minor = le::U16(bytes.data() + 10);
  if (version < kVersion)
    Errors_Fatal(("Data file is in older format. Regenerate it!\n" + path).c_str(),
                 OnThisMachine(path, std::string("written by an older engine") + kAfresh));
  if (version > kVersion || minor != 0)
    Errors_Fatal(("Data file is in newer format than supported. Try newer engine?\n" + path).c_str(),
                 OnThisMachine(path, std::string("written by a newer engine") + kAfresh));
  const ModeScope scope(1, path);
  Cursor c{bytes, kHeaderBytes};

  // the names, each looked up again in this program
  std::vector<std::string> names;
  std::uint32_t reserved = 0;
  std::uint32_t n = 0;
  if (!c.u8(&reserved) || reserved != 0 || !c.u16(&n)) {
    *error = FromFile("Error reading names from file", path);
    return false;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t len = 0;
    if (!c.u8(&len) || c.left() < len) {
      *error = FromFile("Error reading names from file", path);
      return false;
    }
    names.emplace_back(reinterpret_cast<const char*>(bytes.data() + c.at), len);
    c.at += len;
  }

  // the runs, their indexes turned into this program's numbers
  const FileNames fileNames{names, &path};
  std::vector<std::uint8_t> form;
  if (!FileToMemory(&c, fileNames, &form, error, 0)) return false;

  // the runs must tile the data; each element must make a value
  RefPtr<ArrayObject> fresh(ArrayObject::fromBytes(form));
  if (!fresh) {
    *error = FromFile("Error reading table from file", path);
    return false;
  }
  // one element of each run shows that its type takes bytes of that size
  for (std::int32_t r = 0; r < fresh->runCount(); ++r) {
    RefPtr<Thing> v(fresh->tryValueAt(fresh->run(r).firstIndex + 1));
    if (!v) {
      *error = FromFile("Error reading data from file", path);
      return false;
    }
  }
  array->assignContentsOf(fresh.get());
  array->setUnsaved(false);
  array->allowPurge();
  return true;
}

namespace {
// Larger files are read no further: what is cut off shows as a short file.
constexpr std::size_t kMaxDataFileBytes = std::size_t{1} << 30;
}  // namespace

bool DataFile_Save(ArrayObject* array, const char* path) {
  // Held for the whole save: the first lock reads the contents of the old
  // file (when bound to one), and the cache may not purge the blocks while
  // their file form is made.
  const ArrayLock lock(array);
  if (path) {
    // its contents are not yet those of the new file
    array->setPath(path);
    array->setUnsaved(true);
  }
  if (array->path().empty()) {
    Engine_setCurrentMessage("Don't know the name of a file to save to");
    return false;
  }
  std::vector<std::uint8_t> bytes;
  array->suspendLoading(true);
  const bool encoded = DataFile_Encode(array, &bytes);
  array->suspendLoading(false);
  if (!encoded) return false;
  const auto host = HostPath(array->path());
  if (!host) {
    Engine_setCurrentMessage("Couldn't save data to file",
                             array->path() + " -- no drive of this machine holds it");
    return false;
  }
  // Written beside the old file under a name of its own and put in its
  // place only when complete; a file marked read-only is not saved over.
  plat::FileReplacement out;
  if (!out.Begin(*host, 0600u & plat::NewFileMode())) {
    Engine_setCurrentMessage("Couldn't save data to file",
                             FileAndWhy(array->path(), WhyNotWritten(*host, errno)));
    return false;
  }
  if (!out.Write(bytes.data(), bytes.size())) {
    const int error = errno;
    Engine_setCurrentMessage("Error writing data to file", FileAndWhy(array->path(), std::strerror(error)));
    return false;
  }
  if (!out.Commit()) {
    const int error = errno;
    Engine_setCurrentMessage("Couldn't save data to file", FileAndWhy(array->path(), std::strerror(error)));
    return false;
  }
  array->setLoaded(true);
  array->setUnsaved(false);
  array->allowPurge();
  return true;
}

bool DataFile_Load(ArrayObject* array, const char* path) {
  if (path) {
    array->setPath(path);
  } else if (array->path().empty()) {
    return false;
  } else if (array->loaded()) {
    return true;
  }
  array->clearElements();
  array->setLoaded(true);
  // what the file holds (or, when it cannot be read, nothing) replaces
  // any change
  array->setUnsaved(false);
  const std::string& p = array->path();
  const auto host = HostPath(p);
  // A regular file only: a pipe in its place must not hold the engine.
  errno = 0;
  const auto text = host ? plat::ReadRegularFile(*host, kMaxDataFileBytes) : std::nullopt;
  if (!text) {
    Engine_setCurrentMessage("Can't open file: " + p, host
                                                          ? "-- " + OnThisMachine(p, WhyNotRead(*host, errno))
                                                          : "-- no drive of this machine holds it");
    return false;
  }
  const std::vector<std::uint8_t> bytes(text->begin(), text->end());
  std::string error;
  if (!DataFile_Decode(array, bytes, p, &error)) {
    while (!error.empty() && error.back() == ' ') error.pop_back();
    Engine_setCurrentMessage(error, "-- " + OnThisMachine(p, std::string("the file is damaged") + kAfresh));
    return false;
  }
  return true;
}

// ---- the data-file value --------------------------------------------------------

DataFileValue::DataFileValue(const std::string& path) : ThingValue(Types_dataFile()), path_(path) {}

bool DataFileValue::sameValue(Thing* other) {
  auto* d = dynamic_cast<DataFileValue*>(other);
  return d && d->path_ == path_;
}

void DataFileValue::describe(std::ostream& out, int indent) {
  out << className() << ": " << path_ << "\n";
  describeBody(out, indent);
}

Thing* DataFileValue::copy() { return new DataFileValue(*this); }

const TypeRecord* Types_dataFile() {
  static constinit EngineTypeHandle handle("DataFile");
  return handle.get();
}

Thing* DataFile_FromPath(const char* path) { return new DataFileValue(path ? path : ""); }

// ---- natives ------------------------------------------------------------------

std::uint8_t DataFile_Literal(ExecutionContext* context) {
  const HeapString path = context->reader().readPath();
  RefPtr<Thing> d(new DataFileValue(path.c_str()));
  return ValueStack_PushObject(d.get());
}

std::uint8_t ArrayObject_OfDataFile(ExecutionContext* context) {
  auto* file = ValueStack_Operand<DataFileValue>(0, Types_dataFile());
  if (!file) return 0;
  RefPtr<ArrayObject> a(ArrayObject_New());
  a->setPath(file->path());
  return ValueStack_ReplaceTopNamed(context, a.get());
}

std::uint8_t ArrayObject_Save(ExecutionContext* context) {
  auto* a = ValueStack_Operand<ArrayObject>(0, Types_array());
  if (!a || !DataFile_Save(a, nullptr)) return 0;
  return context->returnTop();
}

std::uint8_t ArrayObject_SaveAs(ExecutionContext* context) {
  auto* file = ValueStack_Operand<DataFileValue>(0, Types_dataFile());
  auto* a = file ? ValueStack_Operand<ArrayObject>(1, Types_array()) : nullptr;
  if (!a || !DataFile_Save(a, file->path().c_str())) return 0;
  return context->returnAssigned();
}

std::uint8_t ArrayObject_Load(ExecutionContext* context) {
  auto* file = ValueStack_Operand<DataFileValue>(0, Types_dataFile());
  auto* a = file ? ValueStack_Operand<ArrayObject>(1, Types_array()) : nullptr;
  if (!a || !DataFile_Load(a, file->path().c_str())) return 0;
  return context->returnAssigned();
}
