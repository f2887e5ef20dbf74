/*
 * Reads and writes a program file laid out as magic, version, a pool of 32-bit words, a method
 * table of 2-byte pool indices, a length-prefixed method area, a 4-byte entry offset and an
 * optional names section. ProgramReader walks the bytes once through read(); each step advances
 * position_, and the first failing step records the error and stops the chain. Later steps rely on
 * state that earlier ones leave behind: program.pool, poolIndices_ and areaAt_. Every non-empty
 * name is collected in storedNames_ and passed to findRepeatedName at the end. writeProgramFile
 * emits the same layout, and adds the names section only when storesNames finds a name that is not
 * its default.
 */
#include "program/program_file.hpp"

#include "program/name_scopes.hpp"

#include <algorithm>
#include <utility>

namespace ijvm {
namespace {

// The magic number, the version and the pool count come before the pool's words.
constexpr std::uint64_t kPoolOffset = 8;

// Picks the singular for a count of one, so messages read "1 byte" but "8 bytes".
std::string bytesText(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// The big-endian number that `bytes` (at most four) hold.
std::uint32_t bigEndian(std::string_view bytes) {
  // Each byte shifts in below the earlier ones, so bytes 01 02 give 0x0102, which is 258.
  std::uint32_t value = 0;
  for (const char byte : bytes) {
    value = value << 8 | static_cast<unsigned char>(byte);
  }
  return value;
}

// Writes the low `size` bytes of `value`, most significant first; 258 with size 2 gives 01 02, and
// any higher bytes are dropped.
void putBigEndian(std::string& out, std::uint32_t value, std::size_t size) {
  for (std::size_t shift = size * 8; shift > 0; shift -= 8) {
    out.push_back(static_cast<char>(value >> (shift - 8)));
  }
}

// Calls `visit(poolIndex, constant)` for each pool entry that no method holds, in pool order,
// with the number of constants before it, while it returns true; returns whether it always did.
template <typename Visit> bool forEachConstant(const Program& program, Visit&& visit) {
  // A single cursor over the methods works only because readMethodTable requires their pool
  // indices to rise strictly. For example, a pool of 4 with methods at entries 0 and 2 visits (1,
  // 0) and (3, 1).
  std::size_t method = 0;
  std::size_t constant = 0;
  for (std::size_t poolIndex = 0; poolIndex < program.pool.size(); ++poolIndex) {
    if (method < program.methods.size() && program.methods[method].poolIndex == poolIndex) {
      ++method;
    } else if (!visit(poolIndex, constant++)) {
      return false;
    }
  }
  return true;
}

// Reads a program file front to back; the first fault ends the reading as its one error.
class ProgramReader {
public:
  explicit ProgramReader(std::string_view bytes) : bytes_(bytes) {}

  // Order matters: each step reads where the one before stopped, and && ends the chain at the
  // first fault.
  bool read() {
    return readHeader() && readPool() && readMethodTable() && readMethodArea() && readMethods() &&
           readEntry() && readNames();
  }

  // program holds the result when read() returns true; error has meaning only when it returns
  // false.
  Program program;
  ProgramFileError error;

private:
  // Returns false so that callers can write `return fail(...)`.
  bool fail(std::uint64_t offset, std::string what) {
    error = {offset, std::move(what)};
    return false;
  }

  std::size_t left() const { return bytes_.size() - position_; }

  // Does no bounds check of its own; every call comes after a need() or the magic check, so
  // position_ never passes bytes_.size().
  std::string_view take(std::size_t size) {
    const std::string_view piece = bytes_.substr(position_, size);
    position_ += size;
    return piece;
  }

  // Whether `size` more bytes are there; fails at `at` otherwise, with what `what()` names.
  template <typename Describe> bool need(std::uint64_t size, std::uint64_t at, Describe&& what) {
    if (size <= left()) {
      return true;
    }
    // `at` can differ from the current position; readCount passes the count's offset, so the
    // message points at the count and not at the missing items.
    return fail(at, what() + " needs " + bytesText(size) + ", but the file has " +
                        std::to_string(left()) + " left");
  }

  template <typename Describe>
  bool readNumber(std::size_t size, std::uint32_t& value, Describe&& what) {
    if (!need(size, position_, what)) {
      return false;
    }
    value = bigEndian(take(size));
    return true;
  }

  // Reads a count of `size` bytes named `what`, then checks that the file holds that many items
  // of `itemSize` bytes after it.
  bool readCount(std::size_t size, const char* what, std::uint64_t itemSize, std::uint32_t& count) {
    // itemSize * count is computed in 64 bits, so the largest 4-byte count cannot overflow. For
    // example, a pool count of 3 needs 12 bytes, and with 8 left the fault reads "the pool count 3
    // needs 12 bytes, but the file has 8 left".
    const std::uint64_t countAt = position_;
    return readNumber(size, count, [&] { return std::string(what); }) &&
           need(itemSize * count, countAt,
                [&] { return std::string(what) + " " + std::to_string(count); });
  }

  bool readHeader() {
    // A wrong magic number is always reported at offset 0.
    if (!hasProgramMagic(bytes_)) {
      return fail(0,
                  "the file does not start with 7f 49 4a 50, the magic number of a program file");
    }
    take(kProgramMagic.size());
    std::uint32_t version = 0;
    if (!readNumber(2, version, [] { return std::string("the version"); })) {
      return false;
    }
    // The version error points just past the magic number, where the version begins.
    if (version != kProgramVersion) {
      return fail(kProgramMagic.size(), "version " + std::to_string(version) +
                                            " is unknown; this reader knows version " +
                                            std::to_string(kProgramVersion));
    }
    return true;
  }

  bool readPool() {
    std::uint32_t count = 0;
    if (!readCount(2, "the pool count", 4, count)) {
      return false;
    }
    // This reservation is bounded, since readCount has already confirmed that 4 * count bytes are
    // present.
    program.pool.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Pool words are read unsigned and reinterpreted as signed 32-bit values.
      program.pool.push_back(static_cast<std::int32_t>(bigEndian(take(4))));
    }
    return true;
  }

  bool readMethodTable() {
    const std::uint64_t countAt = position_;
    std::uint32_t count = 0;
    if (!readCount(2, "the method count", 2, count)) {
      return false;
    }
    // The count is checked only after its table entries are known to be present.
    if (count == 0) {
      return fail(countAt, "the method count is 0; a program has at least its entry method, main");
    }
    // Pool indices only, until the method area shows how many methods there is room for.
    poolIndices_.reserve(count);
    for (std::uint32_t method = 0; method < count; ++method) {
      const std::uint64_t at = position_;
      // The preceding readCount already checked 2 * count bytes, so this take cannot run short.
      const std::uint32_t poolIndex = bigEndian(take(2));
      const auto which = [&] {
        return "method " + std::to_string(method) + " names pool entry " +
               std::to_string(poolIndex);
      };
      // Every method must name an entry inside the pool that was just read.
      if (poolIndex >= program.pool.size()) {
        return fail(at, which() + ", but the pool has " + std::to_string(program.pool.size()) +
                            " entries");
      }
      // Pool indices must rise strictly. This keeps each method's entry distinct, which
      // forEachConstant and the constant count in readNames depend on.
      if (method > 0 && poolIndex <= poolIndices_.back()) {
        return fail(at, which() + ", not one after method " + std::to_string(method - 1) +
                            "'s entry " + std::to_string(poolIndices_.back()) +
                            "; the method table is in pool order");
      }
      poolIndices_.push_back(static_cast<std::uint16_t>(poolIndex));
    }
    return true;
  }

  bool readMethodArea() {
    std::uint32_t length = 0;
    if (!readCount(4, "the method area length", 1, length)) {
      return false;
    }
    // Kept so that faults inside a method can be reported as file offsets.
    areaAt_ = position_;
    program.methodArea = take(length);
    return true;
  }

  // The offsets the pool gives the methods: the first 0, rising, inside the method area.
  bool checkMethodOffsets() {
    // Each fault points at the pool word that holds the offset: entry 2, for example, lies at file
    // offset 8 + 4 * 2 = 16.
    const std::uint64_t areaSize = program.methodArea.size();
    std::uint32_t previousOffset = 0;
    for (std::size_t method = 0; method < poolIndices_.size(); ++method) {
      const std::uint16_t poolIndex = poolIndices_[method];
      // A negative pool word becomes a large unsigned offset, which then fails the area check
      // below.
      const auto offset = static_cast<std::uint32_t>(program.pool[poolIndex]);
      const std::uint64_t at = kPoolOffset + std::uint64_t{4} * poolIndex;
      const auto which = [&] {
        return "method " + std::to_string(method) + " starts at offset " + std::to_string(offset) +
               " (pool entry " + std::to_string(poolIndex) + ")";
      };
      // Together these checks mean offsets start at 0, rise strictly and stay below the area size,
      // so each method's span is positive.
      if (method == 0 && offset != 0) {
        return fail(at, which() + "; the first method starts at 0");
      }
      if (offset >= areaSize) {
        return fail(at, which() + ", outside the method area of " + bytesText(areaSize));
      }
      if (method > 0 && offset <= previousOffset) {
        return fail(at, which() + ", not after method " + std::to_string(method - 1) +
                            " at offset " + std::to_string(previousOffset));
      }
      previousOffset = offset;
    }
    return true;
  }

  bool readMethods() {
    if (!checkMethodOffsets()) {
      return false;
    }
    // Each method holds at least its header, so the area's size bounds their number.
    const std::size_t count = poolIndices_.size();
    program.methods.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
      Method method;
      method.poolIndex = poolIndices_[index];
      method.offset = static_cast<std::uint32_t>(program.pool[method.poolIndex]);
      // A method ends where the next one starts, and the last one ends at the end of the area.
      method.end = index + 1 < count
                       ? static_cast<std::uint32_t>(program.pool[poolIndices_[index + 1]])
                       : static_cast<std::uint32_t>(program.methodArea.size());
      const std::uint64_t at = areaAt_ + method.offset;
      const auto which = [&] {
        return "method " + std::to_string(index) + " at offset " + std::to_string(method.offset);
      };
      // The offset checks keep end above offset, so this subtraction cannot wrap.
      const std::uint32_t span = method.end - method.offset;
      if (span < kMethodHeaderSize) {
        return fail(at, which() + " has a " + std::to_string(span) +
                            "-byte header; a method begins with " +
                            std::to_string(kMethodHeaderSize));
      }
      const std::string_view header =
          std::string_view(program.methodArea).substr(method.offset, kMethodHeaderSize);
      // The first two header bytes give the parameter count and the next two give the local count.
      method.parameterCount = static_cast<std::uint16_t>(bigEndian(header.substr(0, 2)));
      method.localCount = static_cast<std::uint16_t>(bigEndian(header.substr(2, 2)));
      // At least 1 is required. readMethodNames names parameters from index 1 and computes
      // parameterCount - 1U, which would wrap at 0.
      if (method.parameterCount == 0) {
        return fail(at, which() + " has a parameter count of 0; it counts the object reference, "
                                  "so it is at least 1");
      }
      program.methods.push_back(std::move(method));
    }
    return true;
  }

  bool readEntry() {
    const std::uint64_t at = position_;
    std::uint32_t entry = 0;
    if (!readNumber(4, entry, [] { return std::string("the entry"); })) {
      return false;
    }
    // The entry is stored as a byte offset and must equal some method's start; the fault points at
    // the entry field.
    const std::optional<std::size_t> method = methodStartingAt(program, entry);
    if (!method) {
      return fail(at, "entry " + std::to_string(entry) + " is not the offset of a method");
    }
    program.entry = *method;
    return true;
  }

  // Used by checkStoredName to reject a name written out that equals its default.
  std::string defaultNameOf(const NameSpot& spot) const {
    switch (spot.kind) {
    case NameKind::Constant:
      return defaultConstantName(spot.index);
    case NameKind::Method:
      return defaultMethodName(program, spot.method);
    case NameKind::Parameter:
      return defaultParameterName(spot.index);
    case NameKind::Local:
      return defaultLocalName(spot.index);
    case NameKind::Label:
      break;
    }
    // A label's default is made up, in a form that no stored name may take.
    return {};
  }

  // Gives the fault the names-section prefix and a description of the spot, as nameFault builds
  // them.
  bool failName(const NameSpot& spot, const std::string& what) {
    error = nameFault(spot, what);
    return false;
  }

  // The rules a stored name keeps on its own, apart from the names around it.
  bool checkStoredName(const NameSpot& spot, std::string_view name) {
    // An empty name means "use the default" and passes, except for a label; only named labels are
    // stored, so a stored label must carry a name.
    if (name.empty()) {
      return spot.kind != NameKind::Label ||
             failName(spot, "the name is empty, but a stored label is named");
    }
    if (!isName(name)) {
      return failName(spot, quotedName(name) + " is not a name");
    }
    if (isMadeUpLabelName(name)) {
      return failName(spot, quotedName(name) + " has the form of a made-up label (L and digits), "
                                               "which no stored name may take");
    }
    // The entry method's name is fixed, so any non-empty name for it fails, even a correct one.
    if (spot.kind == NameKind::Method && spot.method == program.entry) {
      return failName(spot, "the entry method is named main, and its name is stored empty");
    }
    if (spot.kind == NameKind::Method && name == kEntryMethodName) {
      return failName(spot, "'main' is the entry method's name");
    }
    // Defaults are written as empty names, so a name spelled like its own default would give the
    // same program two encodings.
    if (name == defaultNameOf(spot)) {
      return failName(spot, quotedName(name) + " is its default name, which is stored empty");
    }
    return true;
  }

  // Reads the name at the current position into `name`, noting it when it is stored.
  bool readName(NameSpot spot, std::string& name) {
    // A name's offset is that of its length byte, and faults point there.
    spot.offset = position_;
    const auto what = [&] { return "names section: the name of " + describe(spot); };
    if (!need(1, spot.offset, what)) {
      return false;
    }
    // The length is a single byte, so a stored name has 0 to 255 bytes.
    const std::size_t length = bigEndian(take(1));
    if (!need(length, spot.offset, what)) {
      return false;
    }
    const std::string_view stored = take(length);
    if (!checkStoredName(spot, stored)) {
      return false;
    }
    // Copies the bytes into the program's string. storedNames_ keeps views into bytes_, which stay
    // valid while readNames runs.
    name = stored;
    if (!stored.empty()) {
      storedNames_.push_back({stored, spot});
    }
    return true;
  }

  // Makes room for `count` names at once where the file has a byte for each.
  void reserveNames(std::vector<std::string>& names, std::size_t count) const {
    // Each name takes at least its length byte, so a count larger than what is left cannot be
    // read. Skipping the reservation keeps a short file from forcing a large allocation; reading
    // will then fail in need().
    if (count <= left()) {
      names.reserve(count);
    }
  }

  bool readLabels(std::uint32_t methodIndex) {
    Method& method = program.methods[methodIndex];
    std::uint32_t count = 0;
    if (!readNumber(2, count, [&] {
          return "names section: the label count of method " + std::to_string(methodIndex);
        })) {
      return false;
    }
    for (std::uint32_t index = 0; index < count; ++index) {
      const NameSpot spot{position_, NameKind::Label, methodIndex, index};
      std::uint32_t offset = 0;
      if (!readNumber(4, offset,
                      [&] { return "names section: the offset of " + describe(spot); })) {
        return false;
      }
      const auto misplaced = [&](const std::string& why) {
        return failName(spot, "offset " + std::to_string(offset) + why);
      };
      // A label may sit anywhere from the start of the method's code up to and including its end.
      if (offset < method.codeBegin() || offset > method.end) {
        return misplaced(" is outside the method's code, " + std::to_string(method.codeBegin()) +
                         " to " + std::to_string(method.end));
      }
      // Offsets may repeat but must not fall; equal offsets are accepted.
      if (index > 0 && offset < method.labels.back().offset) {
        return misplaced(" comes before offset " + std::to_string(method.labels.back().offset) +
                         " of the label before it");
      }
      // The label is pushed before its name is read, so that readName fills its name in place.
      method.labels.push_back({offset, {}});
      if (!readName(spot, method.labels.back().name)) {
        return false;
      }
    }
    return true;
  }

  // Per method the order is: its name, parameters 1 to parameterCount - 1, locals, then labels.
  // Variable 0 has no name slot.
  bool readMethodNames(std::uint32_t methodIndex) {
    Method& method = program.methods[methodIndex];
    if (!readName({0, NameKind::Method, methodIndex, 0}, method.name)) {
      return false;
    }
    reserveNames(method.parameterNames, method.parameterCount - 1U);
    reserveNames(method.localNames, method.localCount);
    const std::uint32_t variables = std::uint32_t{method.parameterCount} + method.localCount;
    for (std::uint32_t index = 1; index < variables; ++index) {
      // For example, with parameterCount 2 and localCount 1, index 1 is a parameter and index 2 is
      // local 0, with its spot index still 2.
      const bool isParameter = index < method.parameterCount;
      std::vector<std::string>& names = isParameter ? method.parameterNames : method.localNames;
      names.emplace_back();
      const NameKind kind = isParameter ? NameKind::Parameter : NameKind::Local;
      if (!readName({0, kind, methodIndex, index}, names.back())) {
        return false;
      }
    }
    return readLabels(methodIndex);
  }

  bool readNames() {
    // No bytes after the entry means the file has no names section, which is accepted.
    if (left() == 0) {
      return true;
    }
    const std::uint64_t sectionAt = position_;
    // Each method holds one distinct pool entry, so the pool size minus the method count is the
    // number of constants and cannot underflow.
    reserveNames(program.constantNames, program.pool.size() - program.methods.size());
    // constantNames is indexed by the constant's position among constants, not by its pool index.
    const bool constantsRead = forEachConstant(program, [&](std::size_t poolIndex, std::size_t) {
      program.constantNames.emplace_back();
      return readName({0, NameKind::Constant, 0, static_cast<std::uint32_t>(poolIndex)},
                      program.constantNames.back());
    });
    if (!constantsRead) {
      return false;
    }
    for (std::uint32_t method = 0; method < program.methods.size(); ++method) {
      if (!readMethodNames(method)) {
        return false;
      }
    }
    // The section must end exactly after the last method's labels.
    if (left() > 0) {
      return fail(position_, "names section: " + bytesText(left()) +
                                 " left over after the last method's labels");
    }
    // A section whose names are all empty is rejected; the writer leaves the section out in that
    // case, so each program has one encoding.
    if (storedNames_.empty()) {
      return fail(sectionAt, "names section: it stores no name and no label; a file without "
                             "names ends after the entry");
    }
    program.hasNames = true;
    // storedNames_ is moved out here and is not used afterwards.
    if (std::optional<ProgramFileError> repeated =
            findRepeatedName(program, std::move(storedNames_))) {
      error = std::move(*repeated);
      return false;
    }
    return true;
  }

  std::string_view bytes_;
  std::size_t position_ = 0;
  std::vector<std::uint16_t> poolIndices_; ///< the method table
  std::uint64_t areaAt_ = 0;               ///< where the method area starts in the file
  std::vector<StoredName> storedNames_;    ///< the names stored non-empty, in file order
};

// The stored name at `index` of `names`, which is empty when the program stores none.
std::string_view storedAt(const std::vector<std::string>& names, std::size_t index) {
  // Missing entries count as empty, that is, as the default, so a program may hold fewer names
  // than it has items.
  return index < names.size() ? std::string_view(names[index]) : std::string_view();
}

// Whether a name is written as it is: it is not empty and not its default.
bool isStored(std::string_view name, const std::string& defaultName) {
  return !name.empty() && name != defaultName;
}

// A label counts as stored when its name differs from the one made up from its offset.
bool isStoredLabel(const NamedLabel& label) {
  return label.name != defaultLabelName(label.offset);
}

// Whether `program` has a name or label to write. Only the names it holds are looked at, so that
// a program without names costs nothing however many variables its methods count.
bool storesNames(const Program& program) {
  // forEachConstant stops and returns false at the first constant whose name is stored, which sets
  // stored to true.
  bool stored = !forEachConstant(program, [&](std::size_t poolIndex, std::size_t constant) {
    return !isStored(storedAt(program.constantNames, constant), defaultConstantName(poolIndex));
  });
  for (std::size_t index = 0; index < program.methods.size() && !stored; ++index) {
    const Method& method = program.methods[index];
    // The entry method is skipped because its name is always written empty.
    stored = (index != program.entry && isStored(method.name, defaultMethodName(program, index))) ||
             std::any_of(method.labels.begin(), method.labels.end(), isStoredLabel);
    // parameterNames[i] belongs to variable i + 1, and localNames[i] to variable parameterCount +
    // i, matching the reader's numbering.
    for (std::size_t i = 0; i < method.parameterNames.size() && !stored; ++i) {
      stored = isStored(method.parameterNames[i], defaultParameterName(i + 1));
    }
    for (std::size_t i = 0; i < method.localNames.size() && !stored; ++i) {
      stored = isStored(method.localNames[i], defaultLocalName(method.parameterCount + i));
    }
  }
  return stored;
}

// Writes a length byte followed by the name, or only a zero length byte when the name is its
// default.
void putName(std::string& out, std::string_view name, const std::string& defaultName) {
  const std::string_view written = isStored(name, defaultName) ? name : std::string_view();
  out.push_back(static_cast<char>(written.size()));
  out += written;
}

// Appends the names section, each name empty where it is its default.
void putNames(std::string& out, const Program& program) {
  // The visitor always returns true, so every constant gets a slot, even an empty one.
  forEachConstant(program, [&](std::size_t poolIndex, std::size_t constant) {
    putName(out, storedAt(program.constantNames, constant), defaultConstantName(poolIndex));
    return true;
  });
  for (std::size_t index = 0; index < program.methods.size(); ++index) {
    const Method& method = program.methods[index];
    // The entry's name is always main, so any name it holds is its default.
    putName(out, index == program.entry ? std::string_view() : std::string_view(method.name),
            defaultMethodName(program, index));
    // The loops go by the header counts rather than the vector sizes, so every variable slot is
    // written and missing names come out empty.
    for (std::size_t parameter = 1; parameter < method.parameterCount; ++parameter) {
      putName(out, storedAt(method.parameterNames, parameter - 1), defaultParameterName(parameter));
    }
    for (std::size_t local = 0; local < method.localCount; ++local) {
      putName(out, storedAt(method.localNames, local),
              defaultLocalName(method.parameterCount + local));
    }
    // Only stored labels are counted and written, which matches the reader's rejection of empty
    // label names.
    putBigEndian(out,
                 static_cast<std::uint32_t>(
                     std::count_if(method.labels.begin(), method.labels.end(), isStoredLabel)),
                 2);
    for (const NamedLabel& label : method.labels) {
      if (isStoredLabel(label)) {
        putBigEndian(out, label.offset, 4);
        // An empty default means the label's name is always written as it stands.
        putName(out, label.name, {});
      }
    }
  }
}

} // namespace

bool hasProgramMagic(std::string_view bytes) {
  return bytes.starts_with(kProgramMagic);
}

// Gives either the whole program or the first fault found, never both.
std::variant<Program, ProgramFileError> readProgramFile(std::string_view bytes) {
  ProgramReader reader(bytes);
  if (!reader.read()) {
    return std::move(reader.error);
  }
  return std::move(reader.program);
}

std::string writeProgramFile(const Program& program) {
  std::string out(kProgramMagic);
  putBigEndian(out, kProgramVersion, 2);
  putBigEndian(out, static_cast<std::uint32_t>(program.pool.size()), 2);
  for (const std::int32_t word : program.pool) {
    putBigEndian(out, static_cast<std::uint32_t>(word), 4);
  }
  putBigEndian(out, static_cast<std::uint32_t>(program.methods.size()), 2);
  for (const Method& method : program.methods) {
    putBigEndian(out, method.poolIndex, 2);
  }
  putBigEndian(out, static_cast<std::uint32_t>(program.methodArea.size()), 4);
  out += program.methodArea;
  // The entry is written as its method's offset; the reader maps it back to the method index with
  // methodStartingAt.
  putBigEndian(out, program.methods[program.entry].offset, 4);
  // Without a non-default name the file ends after the entry, as readNames requires.
  if (storesNames(program)) {
    putNames(out, program);
  }
  return out;
}

} // namespace ijvm
