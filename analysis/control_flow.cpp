#include "analysis/control_flow.hpp"

#include "analysis/program_check.hpp"
#include "cli/exhausted_memory.hpp"
#include "decode/layout_lines.hpp"
#include "instructions/catalogue.hpp"
#include "instructions/catchall.hpp"
#include "instructions/instruction_table.hpp"
#include "instructions/stack_effect.hpp"
#include "io/offset_set.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <concepts>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <queue>
#include <string_view>
#include <vector>

namespace ijvm {

namespace {

// A stack depth as the check knows it before or after an instruction.
using Depth = std::int32_t;
constexpr Depth kUnreached = -2; ///< no path found so far
constexpr Depth kUnknown = -1;   ///< reached, with a depth the bytes do not tell
// Deeper than this is taken as unknown, so that no count overflows.
constexpr Depth kDeepest = INT32_MAX / 2;

// What one instruction does to a path that reaches it with `before`.
struct Step {
  Depth after = kUnknown;
  bool fallsThrough = false; ///< whether the path goes on to the next instruction
  bool underflow = false;    ///< it takes more values than `before` holds
  int pops = 0;
};

// What the two-byte pool index that ends a line means to the check of a program's method.
enum class PoolOperand : std::uint8_t {
  None,     ///< nothing: a raw body has no pool, and most instructions take no index
  Constant, ///< LDC_W's: the entry pushed
  Call,     ///< INVOKEVIRTUAL's: the entry holds the method called, which decides the counts
};

// The stack counts of every opcode, read once from the catalogue's stack effects, and the
// table's catch-all entry, which decodes every byte that is no opcode.
class StackTable {
public:
  // What the check asks of an opcode's entry on every line, asked of the entry once.
  struct Counts {
    int pops = 0;
    int pushes = 0;
    bool known = true;
    bool fallsThrough = true;
    bool unknownOpcode = false; ///< the catch-all's: no stack counts, and the path ends
    PoolOperand pool = PoolOperand::None;
  };

  /// With `program`, the lines that take a pool index say so, for a check that knows the pool.
  explicit StackTable(bool program = false) {
    Instruction** const table = instructionTable();
    for (int entry = 0; entry < instructionCount(); ++entry) {
      // Every record names a table entry, so the catch-all entry's address answers for it from
      // here on.
      if (isA<Catchall>(*table[entry])) {
        catchall_ = table[entry];
      }
      const int opcode = table[entry]->opcode;
      if (opcode >= 0 && opcode <= 0xFF) {
        const StackCounts counts = stackCounts(table[entry]->stackEffect());
        PoolOperand pool = PoolOperand::None;
        if (program && isA<LdcW>(*table[entry])) {
          pool = PoolOperand::Constant;
        } else if (program && isA<Invokevirtual>(*table[entry])) {
          pool = PoolOperand::Call;
        }
        opcodes_[static_cast<std::size_t>(opcode)] = {
            counts.pops, counts.pushes, counts.known, table[entry]->fallsThrough(), false, pool};
      }
    }
  }

  /// True when `entry`, a table entry, is the catch-all.
  bool isUnknownOpcode(const Instruction& entry) const { return &entry == catchall_; }

  const Counts& counts(const Instruction& entry) const {
    return isUnknownOpcode(entry) ? kUnknownOpcode
                                  : opcodes_[static_cast<std::size_t>(entry.opcode & 0xFF)];
  }

  /// What an instruction with `counts` does to a path that reaches it with `before`.
  static Step step(const Counts& counts, Depth before) {
    Step step;
    step.fallsThrough = counts.fallsThrough;
    step.pops = counts.pops;
    if (!counts.known || before < 0) {
      return step;
    }
    if (before < counts.pops) {
      step.underflow = true;
      return step;
    }
    const Depth after = before - counts.pops + counts.pushes;
    step.after = after > kDeepest ? kUnknown : after;
    return step;
  }

  Step step(const Instruction& entry, Depth before) const { return step(counts(entry), before); }

private:
  static constexpr Counts kUnknownOpcode{0, 0, false, false, true, PoolOperand::None};

  std::array<Counts, 256> opcodes_{};
  const Instruction* catchall_ = nullptr;
};

// The plain lines of a program in memory (one instruction, with the wide flag clear before and
// after it), looked up by their opcode byte: all that the first reading and the path walk need of
// most lines, learnt once per opcode byte instead of read from a record.
class PlainLines {
public:
  /// What a plain line is, in eight bytes, so that the loops that pass many find one by a
  /// single scaled index.
  struct alignas(8) Line {
    std::uint8_t length = 0; ///< 0 when the byte starts no plain line
    bool branch = false;
    bool fallsThrough = false;
    bool simple = false;    ///< its stack counts are known, as the two below
    bool straight = false;  ///< simple, and a path through it goes on to the next line
    std::uint8_t pops = 0;  ///< values it takes
    std::int8_t change = 0; ///< values it leaves less those it takes
  };

  PlainLines(const LayoutLines& lines, const StackTable& stack)
      : lines_(lines), data_(reinterpret_cast<const unsigned char*>(lines.bytes().data())),
        size_(lines.bytes().size()) {
    for (std::size_t byte = 0; byte <= 0xFF; ++byte) {
      const std::optional<LayoutLines::PlainLine> plain =
          lines.plainLine(static_cast<unsigned char>(byte));
      if (!plain) {
        continue;
      }
      const StackTable::Counts& counts = stack.counts(*plain->entry);
      const int change = counts.pushes - counts.pops;
      const bool simple = counts.known && !counts.unknownOpcode &&
                          counts.pool == PoolOperand::None && counts.pops >= 0 &&
                          counts.pops <= INT8_MAX && change >= INT8_MIN && change <= INT8_MAX;
      plain_[byte] = {plain->length,
                      plain->branch,
                      counts.fallsThrough,
                      simple,
                      simple && counts.fallsThrough && !plain->branch,
                      static_cast<std::uint8_t>(simple ? counts.pops : 0),
                      static_cast<std::int8_t>(simple ? change : 0)};
      counts_[byte] = &counts;
    }
  }

  std::uint64_t size() const { return size_; }

  /// The plain line that would start at `offset`, a line start before the end of the last whole
  /// line, with the wide flag clear there: length 0 when its byte starts none.
  const Line& operator[](std::uint64_t offset) const { return plain_[data_[offset]]; }

  /// The lines by opcode byte, and the program's bytes, for a loop that keeps them at hand.
  const Line* lines() const { return plain_.data(); }
  const unsigned char* data() const { return data_; }

  /// The stack counts of the plain line at `offset`.
  const StackTable::Counts& counts(std::uint64_t offset) const { return *counts_[data_[offset]]; }

  /// The target of the branch whose plain line is at `offset`.
  std::int64_t target(std::uint64_t offset) const { return lines_.targetAt(offset); }

private:
  const LayoutLines& lines_;
  const unsigned char* data_;
  std::uint64_t size_;
  std::array<Line, 256> plain_{};
  std::array<const StackTable::Counts*, 256> counts_{};
};

// The pool entries that the LDC_W and INVOKEVIRTUAL lines of one method of a program take, read
// from the last two bytes of their lines.
class PoolOperands {
public:
  // What is wrong with the entry a line takes.
  enum class Fault : std::uint8_t { None, NoMethod, OutsidePool };

  // What a line that takes a pool entry does.
  struct Use {
    StackTable::Counts counts; ///< the counts that this entry gives the line
    Fault fault = Fault::None;
    PoolOperand operand = PoolOperand::None; ///< what the line takes the entry as
    std::uint32_t index = 0;                 ///< the pool entry
    std::optional<std::size_t> callee{};     ///< for INVOKEVIRTUAL: the method called
  };

  PoolOperands(const Program& program, std::string_view code) : program_(program), code_(code) {}

  const Program& program() const { return program_; }

  /// What the whole line that ends at `end` does, whose entry's counts are `counts`.
  Use use(std::uint64_t end, const StackTable::Counts& counts) const {
    Use use;
    use.counts = counts;
    use.counts.pool = PoolOperand::None;
    use.operand = counts.pool;
    const auto* const data = reinterpret_cast<const unsigned char*>(code_.data());
    use.index = static_cast<std::uint32_t>(data[end - 2] << 8 | data[end - 1]);
    if (use.index >= program_.pool.size()) {
      use.fault = Fault::OutsidePool;
    } else if (counts.pool == PoolOperand::Call) {
      use.callee = methodOfPoolEntry(program_, use.index);
      use.fault = use.callee ? Fault::None : Fault::NoMethod;
    }
    if (counts.pool == PoolOperand::Call) {
      // A call of no method leaves a depth that nothing tells, as a body's calls do.
      use.counts.known = use.callee.has_value();
      if (use.callee) {
        use.counts.pops = program_.methods[*use.callee].parameterCount;
        use.counts.pushes = 1;
      }
    }
    return use;
  }

private:
  const Program& program_;
  std::string_view code_;
};

// Where the bytes that the check reads lie, as its findings say.
struct CodeScope {
  std::uint64_t base = 0;               ///< the offset of the first byte
  std::string_view whole = "the input"; ///< what a branch target past the bytes lies outside of
  const PoolOperands* pool = nullptr;   ///< in a program's method: its pool
};

// Where a branch target lies.
enum class Place {
  Join,         ///< the start of a whole instruction's listing line
  End,          ///< the end of a complete input
  CutShortLine, ///< the start of the line that the input ends in
  IntoInstruction,
  IntoWide,
  Outside,
};

// What the first reading learns of the program's layout.
class Layout {
public:
  explicit Layout(std::uint64_t expectedSize) {
    // Targets reach at most 32767 bytes past the last branch.
    lineStarts_.reserve(expectedSize + 1);
    targets_.reserve(expectedSize + 32768);
  }

  void note(const DecodeRecord& record) {
    lineStarts_.insert(record.offset);
    if (wideFlag_) {
      wideLines.insert(record.offset);
    }
    for (unsigned field = 1; field <= record.wideFields; ++field) {
      widened.insert(record.offset + field);
    }
    prefixed = prefixed || record.wideFields > 0;
    if (record.target) {
      noteBranch(record.offset, *record.target);
    }
    // The flag is one for every WIDE that set it; it has passed another instruction when a WIDE
    // before another WIDE set it, or when it outlived the line of the WIDE that set it.
    if (wideFlag_ || record.wideFields > 0) {
      const bool passed = flagPassed_ || record.wideFields > 1;
      if (record.entry->takesWide()) {
        if (passed) {
          lateTakers.insert(record.offset);
        }
        wideFlag_ = false;
        flagPassed_ = false;
      } else {
        wideFlag_ = true;
        flagPassed_ = true;
      }
    }
    if (!record.cutShort) {
      checkedEnd = record.offset + record.length;
    }
  }

  /// Notes the whole plain lines of `plain` from `offset`, where the wide flag is clear, as `note`
  /// would note their records, up to the first line that is not one: its offset. Kept out of
  /// line, so that its loop keeps its values in registers.
  [[gnu::noinline]] std::uint64_t notePlain(const PlainLines& plain, std::uint64_t offset) {
    const std::uint64_t size = plain.size();
    const unsigned char* const data = plain.data();
    const PlainLines::Line* const lines = plain.lines();
    OffsetSet::Inserter lineStarts(lineStarts_);
    // Past the room made for the line starts, lines are left to `note`.
    const std::uint64_t below = std::min(size, lineStarts.limit());
    std::uint64_t end = checkedEnd;
    while (offset < below) {
      const PlainLines::Line& line = lines[data[offset]];
      const std::uint64_t next = offset + line.length;
      if (line.length == 0 || next > size) {
        break;
      }
      lineStarts.insertBelowLimit(offset);
      if (line.branch) {
        noteBranch(offset, plain.target(offset));
      }
      offset = next;
      end = next;
    }
    checkedEnd = end;
    return offset;
  }

  /// Whether decoding in order has the wide flag set after the lines noted so far.
  bool wideFlag() const { return wideFlag_; }

  /// Ends the first reading, of `length` bytes with `status`: keeps of the line starts only the
  /// joins, the targets and offset 0, that lie before `checkedEnd`, and numbers them.
  void finish(std::uint64_t inputLength, DisassemblyStatus status) {
    length = inputLength;
    complete = status == DisassemblyStatus::Complete;
    endsAfterWide = status == DisassemblyStatus::InputEndsAfterWide;
    joins = std::move(lineStarts_);
    joins.keepCommon(targets_);
    targets_ = OffsetSet();
    joins.eraseFrom(checkedEnd);
    if (checkedEnd > 0) {
      joins.insert(0);
    }
    joins.countRanks();
  }

  Place place(std::int64_t target) const {
    if (target < 0 || static_cast<std::uint64_t>(target) > length) {
      return Place::Outside;
    }
    const auto offset = static_cast<std::uint64_t>(target);
    if (offset == length && complete) {
      return Place::End;
    }
    if (offset < checkedEnd && joins.contains(offset)) {
      return Place::Join;
    }
    if (offset == checkedEnd) {
      return Place::CutShortLine;
    }
    if (widened.contains(offset) || (endsAfterWide && offset > checkedEnd)) {
      return Place::IntoWide;
    }
    return Place::IntoInstruction;
  }

  /// Where decoding goes on at the line start `offset`.
  LineStart lineStart(std::uint64_t offset) const {
    return {offset, prefixed && wideLines.contains(offset)};
  }

  OffsetSet joins;       ///< after finish: where paths may meet, numbered
  OffsetSet wideLines;   ///< line starts where decoding in order has the wide flag set
  OffsetSet branchLines; ///< lines of a whole branch
  OffsetSet lateTakers;  ///< lines whose ILOAD or ISTORE takes a flag that passed an instruction
  OffsetSet widened;     ///< the bytes after a WIDE that are still part of its line's prefix
  std::uint64_t checkedEnd = 0; ///< the end of the last whole instruction
  std::uint64_t length = 0;
  bool complete = false;
  bool endsAfterWide = false;
  bool prefixed = false; ///< whether any line has a WIDE prefix

private:
  void noteBranch(std::uint64_t offset, std::int64_t target) {
    branchLines.insert(offset);
    if (target >= 0) {
      targets_.insert(static_cast<std::uint64_t>(target));
    }
  }

  OffsetSet lineStarts_;
  OffsetSet targets_;
  bool wideFlag_ = false;
  bool flagPassed_ = false;
};

// The layout records of a program read from an input, which must be able to rewind and seek.
class ReadLines {
public:
  explicit ReadLines(InputBuffer& input) : input_(input) {}

  /// The bytes read so far: after `inOrder`, the input's length.
  std::uint64_t size() const { return input_.offset(); }

  DisassemblyOutcome inOrder(const std::function<void(const DecodeRecord&)>& consume) {
    return decodeRecords(input_, consume, RecordDetail::Layout);
  }

  /// Walks the lines from the start of the input again.
  DisassemblyOutcome walk(LineStart start, const RecordWalk& walk) {
    if (!input_.rewind()) {
      return {DisassemblyStatus::InputUnreadable, errno != 0 ? errno : EIO, nullptr};
    }
    return walkRecords(input_, start, walk, RecordDetail::Layout);
  }

private:
  InputBuffer& input_;
};

// The first reading, in order: every line noted.
DisassemblyOutcome noteLines(ReadLines& lines, Layout& layout, const StackTable&) {
  return lines.inOrder([&](const DecodeRecord& record) { layout.note(record); });
}

// As above, for a program in memory: its plain lines are noted by their table. Lines are still
// read in order, each from the end of the one before, with the wide flag that the layout, as
// decoding in order does, has left there.
DisassemblyOutcome noteLines(LayoutLines& lines, Layout& layout, const StackTable& stack) {
  const PlainLines plain(lines, stack);
  // Beside a program held whole, a bit per byte for its branches is room well spent: the set
  // then never grows a word at a time.
  layout.branchLines.reserve(lines.size());
  return lines.walk({0, false}, [&](const DecodeRecord& record) {
    layout.note(record);
    LineStart next{record.offset + record.length, layout.wideFlag()};
    if (!next.wide) {
      next.offset = layout.notePlain(plain, next.offset);
    }
    return std::optional<LineStart>(next);
  });
}

// The depth at every join, as the paths found so far bring it: a known depth stays; an unknown
// one gives way to a known one. A join's depth has the join's rank among the joins for its slot,
// which a caller that knows it hands in instead of having it counted again.
class JoinDepths {
public:
  /// A join taken off the queue, with its slot and the depth to follow it with.
  struct Queued {
    std::uint64_t join;
    std::size_t slot;
    Depth depth;
  };

  explicit JoinDepths(const Layout& layout)
      : layout_(layout), depths_(layout.joins.rank(UINT64_MAX), kUnreached) {
    queued_.reserve(depths_.size());
  }

  /// The slot of `join`.
  std::size_t slotOf(std::uint64_t join) const {
    return static_cast<std::size_t>(layout_.joins.rank(join));
  }

  Depth at(std::uint64_t join) const { return depths_[slotOf(join)]; }

  /// Brings `depth` to `join`, in `slot`, queueing the join to be followed when that changed
  /// what is known there.
  void arrive(std::uint64_t join, std::size_t slot, Depth depth) {
    if (learn(slot, depth) && !queued_.contains(slot)) {
      queued_.insert(slot);
      pending_.push({slot, join});
    }
  }

  /// Brings `depth` to the join in `slot` from the line before it: the depth to follow the join
  /// with from there, taken off the queue, when this path taught it something or another path
  /// did and it waits in the queue; none otherwise.
  std::optional<Depth> goOnThrough(std::size_t slot, Depth depth) {
    // Followed from here at once, it need not wait in the queue.
    if (!learn(slot, depth) && !queued_.contains(slot)) {
      return std::nullopt;
    }
    queued_.erase(slot);
    return depths_[slot];
  }

  /// Whether two known depths have arrived at one join.
  bool differ() const { return differ_; }

  /// Whether some join has no path to it.
  bool anyUnreached() const {
    return std::find(depths_.begin(), depths_.end(), kUnreached) != depths_.end();
  }

  /// The lowest queued join, taken off the queue, or none.
  std::optional<Queued> takeLowest() {
    while (!pending_.empty()) {
      const Pending lowest = pending_.top();
      pending_.pop();
      if (queued_.contains(lowest.slot)) {
        queued_.erase(lowest.slot);
        return Queued{lowest.join, lowest.slot, depths_[lowest.slot]};
      }
    }
    return std::nullopt;
  }

private:
  // Brings `depth` to the join in `slot`; true when that changed what is known there.
  bool learn(std::size_t slot, Depth depth) {
    Depth& known = depths_[slot];
    differ_ = differ_ || (known >= 0 && depth >= 0 && known != depth);
    if (known != kUnreached && (known != kUnknown || depth == kUnknown)) {
      return false;
    }
    known = depth;
    return true;
  }

  // A queued join with its slot, so that taking it finds no slot again; slots are in the order
  // of their joins.
  struct Pending {
    std::size_t slot;
    std::uint64_t join;
    bool operator>(const Pending& other) const { return slot > other.slot; }
  };

  const Layout& layout_;
  std::vector<Depth> depths_;
  OffsetSet queued_; ///< the slots of the joins that wait in the queue
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending_;
  bool differ_ = false;
};

// Follows the paths from offset 0, lowest queued join first, until no join learns more.
class PathWalk {
public:
  PathWalk(const Layout& layout, const StackTable& stack, JoinDepths& depths,
           const PoolOperands* pool)
      : layout_(layout), stack_(stack), depths_(depths), pool_(pool) {}

  DisassemblyOutcome run(ReadLines& lines) {
    start();
    return lines.walk({0, false}, [this](const DecodeRecord& record) { return follow(record); });
  }

  /// As above, for a program in memory: its plain lines are followed by their table.
  DisassemblyOutcome run(LayoutLines& lines) {
    const PlainLines plain(lines, stack_);
    start();
    return lines.walk({0, false}, [&](const DecodeRecord& record) {
      const std::optional<LineStart> next = follow(record);
      return next && !next->wide ? followPlain(plain, *next) : next;
    });
  }

  /// After `run`: false when the report can have nothing to say, true when it may.
  bool mayFind() const {
    return mayFind_ || !layout_.complete || layout_.prefixed || depths_.differ() ||
           depths_.anyUnreached();
  }

private:
  // Starts at offset 0, the first join, with an empty stack.
  void start() {
    current_ = *depths_.goOnThrough(0, 0);
    passed(0, 0);
  }

  // Notes that the walk goes on from the join `join` in `slot`.
  void passed(std::uint64_t join, std::size_t slot) {
    lastJoin_ = join;
    lastSlot_ = slot;
    nextSlot_ = slot + 1;
  }

  std::optional<LineStart> follow(const DecodeRecord& record) {
    return go(record.offset + record.length, stack_.counts(*record.entry), record.target);
  }

  // Follows the path from `start`, a line start with the wide flag clear, through plain lines as
  // `follow` would through their records, up to a line that is not one: that line's start, or
  // none when the walk is over. The depth and the joins are kept at hand meanwhile, and for a
  // line with known stack counts that the path holds enough values for, the step is worked out
  // here rather than in `go`. Kept out of line, as `goPlain` is, so that the loop keeps its
  // values in registers.
  [[gnu::noinline]] std::optional<LineStart> followPlain(const PlainLines& plain, LineStart start) {
    const OffsetSet::Lookup joins(layout_.joins);
    // A line that ends before this goes on to a checked line whose join bit is at hand.
    const std::uint64_t end = std::min(layout_.checkedEnd, joins.limit());
    const unsigned char* const data = plain.data();
    const PlainLines::Line* const lines = plain.lines();
    std::uint64_t offset = start.offset;
    Depth depth = current_;
    for (;;) {
      const PlainLines::Line& line = lines[data[offset]];
      const std::uint64_t next = offset + line.length;
      // Most lines are straight, reached with a known depth, into a line that is no join: only
      // the depth changes.
      if (line.straight && depth >= line.pops && next < end && !joins.containsBelowLimit(next)) {
        depth += line.change;
        depth = depth > kDeepest ? kUnknown : depth;
        offset = next;
        continue;
      }
      current_ = depth;
      if (line.length == 0) {
        return LineStart{offset, false};
      }
      std::optional<LineStart> after;
      if (!line.simple || (depth >= 0 && depth < line.pops)) {
        after = goPlain(plain, offset);
      } else {
        Depth stepped = kUnknown;
        if (depth >= 0) {
          stepped = depth + line.change;
          stepped = stepped > kDeepest ? kUnknown : stepped;
        }
        if (line.branch) {
          branchTo(plain.target(offset), stepped);
        }
        if (line.fallsThrough && next < end && !joins.containsBelowLimit(next)) {
          depth = stepped;
          offset = next;
          continue;
        }
        after = goOn(next, line.fallsThrough, stepped);
      }
      if (!after || after->wide) {
        return after;
      }
      offset = after->offset;
      depth = current_;
    }
  }

  // `go` through the plain line of `plain` at `offset`.
  [[gnu::noinline]] std::optional<LineStart> goPlain(const PlainLines& plain,
                                                     std::uint64_t offset) {
    const PlainLines::Line& line = plain[offset];
    return go(offset + line.length, plain.counts(offset),
              line.branch ? std::optional<std::int64_t>(plain.target(offset)) : std::nullopt);
  }

  // Follows the path through a line that ends at `next`, whose instruction has `counts` and
  // branches to `target`, if anywhere: the line to follow next, if any.
  // The walk reaches every line that a path reaches, the last time with the depth the report
  // sees, so it notes whatever may draw a finding there; a join that no path reaches, or a line
  // after one that ends its path and is no join, starts bytes that no path reaches.
  std::optional<LineStart> go(std::uint64_t next, const StackTable::Counts& counts,
                              std::optional<std::int64_t> target) {
    if (counts.pool != PoolOperand::None) [[unlikely]] {
      return goTakingPoolEntry(next, counts);
    }
    const Step step = StackTable::step(counts, current_);
    mayFind_ = mayFind_ || step.underflow || counts.unknownOpcode;
    if (target) {
      branchTo(*target, step.after);
    }
    return goOn(next, step.fallsThrough, step.after);
  }

  // `go` through a line of a program's method that takes a pool entry, with the counts that the
  // entry gives it; a line cut short has no entry, and nothing follows it.
  std::optional<LineStart> goTakingPoolEntry(std::uint64_t next, const StackTable::Counts& counts) {
    StackTable::Counts taken = counts;
    taken.pool = PoolOperand::None;
    if (next <= layout_.checkedEnd) {
      const PoolOperands::Use use = pool_->use(next, counts);
      mayFind_ = mayFind_ || use.fault != PoolOperands::Fault::None;
      taken = use.counts;
    }
    return go(next, taken, std::nullopt);
  }

  // Brings the depth `after` a branch to its `target`.
  void branchTo(std::int64_t target, Depth after) {
    if (layout_.place(target) != Place::Join) {
      mayFind_ = true;
      return;
    }
    // A branch back to the last join passed, a loop's head, needs its slot counted no more.
    const auto join = static_cast<std::uint64_t>(target);
    depths_.arrive(join, join == lastJoin_ ? lastSlot_ : depths_.slotOf(join), after);
  }

  // Goes on from a line that ends at `next`, leaving the depth `after`: to the next line when the
  // path falls through to it, otherwise to the lowest queued join.
  std::optional<LineStart> goOn(std::uint64_t next, bool fallsThrough, Depth after) {
    const bool inside = next < layout_.checkedEnd;
    if (fallsThrough && inside) {
      if (!layout_.joins.contains(next)) {
        current_ = after;
        return layout_.lineStart(next);
      }
      // Lines come in order up to here since the last join passed, so this is the one after it.
      if (const std::optional<Depth> depth = depths_.goOnThrough(nextSlot_, after)) {
        current_ = *depth;
        passed(next, nextSlot_);
        return layout_.lineStart(next);
      }
    } else if (fallsThrough || (inside && !layout_.joins.contains(next))) {
      // The path runs past the last instruction, or stops before bytes that only a jump reaches.
      mayFind_ = true;
    }
    if (const std::optional<JoinDepths::Queued> queued = depths_.takeLowest()) {
      current_ = queued->depth;
      passed(queued->join, queued->slot);
      return layout_.lineStart(queued->join);
    }
    return std::nullopt;
  }

  const Layout& layout_;
  const StackTable& stack_;
  JoinDepths& depths_;
  const PoolOperands* pool_; ///< null for a raw body, whose lines take no pool entry
  Depth current_ = 0;        ///< the depth before the line being decoded
  bool mayFind_ = false;
  // The last join the walk went on from, and its slot; the walk reads lines in order from there,
  // so the next join it meets has the next slot.
  std::uint64_t lastJoin_ = 0;
  std::size_t lastSlot_ = 0;
  std::size_t nextSlot_ = 0;
};

std::string hexByte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", byte);
  return text;
}

// What a WIDE's flag passes on its way, as a message names it.
std::string follower(const DecodeRecord& record, unsigned field, const StackTable& stack) {
  if (field + 1 < record.wideFields) {
    return "the WIDE";
  }
  if (stack.isUnknownOpcode(*record.entry)) {
    return "the byte " + hexByte(record.opcodeByte);
  }
  return "the " + record.entry->mnemonic;
}

void appendPart(std::string& text, std::string_view part) {
  text += part;
}

void appendPart(std::string& text, std::integral auto number) {
  char digits[24];
  text.append(digits, std::to_chars(std::begin(digits), std::end(digits), number).ptr);
}

// Reads the program in order once more, with the depths at every join known, and says what is
// wrong, line by line. A finding of a kind the caller does not want is never put into words.
// In bytes that no path reaches, only the first line, branches and, for the WIDE findings, lines
// with a WIDE can have anything to say: the lines between are passed over. Lines come in order,
// so every search for the next offset of a set only moves forward, and all of them together
// read each set once.
class Report {
public:
  Report(const Layout& layout, const StackTable& stack, const JoinDepths& depths,
         FindingKinds wanted, const std::function<void(const Finding&)>& report,
         const CodeScope& scope)
      : layout_(layout), stack_(stack), depths_(depths), wanted_(wanted), report_(report),
        scope_(scope), joins_(layout.joins), branchLines_(layout.branchLines),
        lateTakers_(layout.lateTakers), widened_(layout.widened) {}

  /// Says what is wrong with the line of `record`; the line to be read next, if any.
  std::optional<LineStart> line(const DecodeRecord& record) {
    if (record.offset >= layout_.checkedEnd) {
      return std::nullopt;
    }
    const std::uint64_t offset = record.offset;
    Depth before = fallenThrough_ ? depthAfter_ : kUnreached;
    if (layout_.joins.contains(offset)) {
      const Depth joined = depths_.at(offset);
      if (fallenThrough_ && depthAfter_ >= 0 && joined >= 0 && depthAfter_ != joined) {
        say(offset, FindingKind::StackDepthsDiffer,
            "execution falls through to here with stack depth ", depthAfter_,
            ", another path with ", joined);
      }
      before = joined;
    }
    const bool reached = before != kUnreached;
    if (!reached && offset >= unreachedUntil_) {
      unreachedUntil_ = nextReached(offset);
      const std::uint64_t last = unreachedUntil_ - 1;
      if (last == offset) {
        say(offset, FindingKind::Unreachable, "no path from offset ", scope_.base, " reaches byte ",
            scope_.base + offset);
      } else {
        say(offset, FindingKind::Unreachable, "no path from offset ", scope_.base,
            " reaches bytes ", scope_.base + offset, "..", scope_.base + last);
      }
    }
    sayWides(record, 0, std::min(record.wideFields, 1U));
    const StackTable::Counts& counts = stack_.counts(*record.entry);
    Step step;
    if (counts.pool != PoolOperand::None) [[unlikely]] {
      step = takePoolEntry(record, before, counts);
    } else {
      step = StackTable::step(counts, before);
      if (reached) {
        checkReached(record, before, step);
      }
    }
    bool runsPastEnd = false;
    if (record.target) {
      runsPastEnd = checkTarget(record, reached, step);
    }
    fallenThrough_ = reached && step.fallsThrough;
    depthAfter_ = step.after;
    if (runsPastEnd ||
        (fallenThrough_ && layout_.complete && offset + record.length == layout_.length)) {
      say(offset, FindingKind::RunsPastEnd, "execution can run past the last instruction");
    }
    // A WIDE after the line's first byte has an offset of its own, after every other finding of
    // the line. Each is said as it comes, so a line of many WIDEs holds none of their texts.
    sayWides(record, 1, record.wideFields);
    return nextLine(reached, offset + record.length);
  }

private:
  // The step of a line that takes a pool entry, from `before`, with what is wrong with it said
  // when a path reaches it. Kept out of line: most lines take none.
  [[gnu::noinline]] Step takePoolEntry(const DecodeRecord& record, Depth before,
                                       const StackTable::Counts& counts) {
    const PoolOperands::Use use = scope_.pool->use(record.offset + record.length, counts);
    const Step step = StackTable::step(use.counts, before);
    if (before != kUnreached) {
      checkPoolEntry(record, use);
      if (step.underflow && use.callee) {
        say(record.offset, FindingKind::StackUnderflow, "INVOKEVIRTUAL ",
            methodName(scope_.pool->program(), *use.callee), " takes ", step.pops,
            step.pops == 1 ? " value" : " values", ", but the stack holds ", before);
      } else {
        checkReached(record, before, step);
      }
    }
    return step;
  }

  // Says what is wrong with the pool entry that a reached line takes.
  void checkPoolEntry(const DecodeRecord& record, const PoolOperands::Use& use) {
    const std::string_view verb = use.operand == PoolOperand::Call
                                      ? "INVOKEVIRTUAL calls pool entry "
                                      : "LDC_W takes pool entry ";
    if (use.fault == PoolOperands::Fault::OutsidePool) {
      const std::size_t size = scope_.pool->program().pool.size();
      say(record.offset, FindingKind::PoolIndexOutsidePool, verb, use.index, ", but the pool has ",
          size, size == 1 ? " entry" : " entries");
    } else if (use.fault == PoolOperands::Fault::NoMethod) {
      say(record.offset, FindingKind::CallOfNoMethod, verb, use.index,
          ", which holds a constant, not a method");
    }
  }

  bool wants(FindingKind kind) const { return wanted_.contains(kind); }

  // A branch target as findings give offsets.
  std::int64_t shown(std::int64_t target) const {
    return static_cast<std::int64_t>(scope_.base) + target;
  }

  // Reports the finding whose text is `parts`, numbers in decimal, in the one finding kept for
  // that, so that its text reuses its room; a kind the caller did not ask for is not put into
  // words.
  void say(std::uint64_t offset, FindingKind kind, const auto&... parts) {
    if (!wants(kind)) {
      return;
    }
    finding_.offset = scope_.base + offset;
    finding_.kind = kind;
    finding_.text.clear();
    (appendPart(finding_.text, parts), ...);
    report_(finding_);
  }

  // The line after one, unreached when `reached` is false, that ends at `end`: the line at
  // `end`, where unreached bytes may start, or after an unreached line the first line from
  // there that is reached or can have a finding of its own.
  std::optional<LineStart> nextLine(bool reached, std::uint64_t end) {
    std::uint64_t next = end;
    if (!reached) {
      // Bytes that no path reaches run on to unreachedUntil_.
      next = std::min(unreachedUntil_, branchLines_.next(end));
      if (wants(FindingKind::WideWidensLater) || wants(FindingKind::WideWidensNothing)) {
        next = std::min(next, nextPrefixedLine(end));
      }
    }
    if (next >= layout_.checkedEnd) {
      return std::nullopt;
    }
    return layout_.lineStart(next);
  }

  // The first join after `offset` that a path reaches, or the end of what is checked.
  std::uint64_t nextReached(std::uint64_t offset) {
    std::uint64_t join = joins_.next(offset + 1);
    while (join < layout_.checkedEnd && depths_.at(join) == kUnreached) {
      join = joins_.next(join + 1);
    }
    return std::min(join, layout_.checkedEnd);
  }

  // The first line from the line start `from` on that starts with a WIDE, or UINT64_MAX. The
  // first byte after such a line's first WIDE is its first widened byte, and lines do not
  // overlap, so the first widened byte after `from` is that one.
  std::uint64_t nextPrefixedLine(std::uint64_t from) {
    const std::uint64_t widened = widened_.next(from + 1);
    return widened == UINT64_MAX ? widened : widened - 1;
  }

  // Says what the WIDEs of `record`'s line from field `first` to before `end` do with their flag,
  // each at its own offset.
  void sayWides(const DecodeRecord& record, unsigned first, unsigned end) {
    if (end > 0 && end == record.wideFields && record.entry->takesWide()) {
      --end; // the last WIDE widens its own line's instruction
    }
    if (first >= end) {
      return;
    }
    const std::uint64_t taker =
        record.entry->takesWide() ? record.offset : lateTakers_.next(record.offset + record.length);
    const FindingKind kind =
        taker == UINT64_MAX ? FindingKind::WideWidensNothing : FindingKind::WideWidensLater;
    if (!wants(kind)) {
      return;
    }
    for (unsigned field = first; field < end; ++field) {
      const std::uint64_t offset = record.offset + field;
      if (kind == FindingKind::WideWidensNothing) {
        say(offset, kind, "this WIDE widens nothing: no ILOAD or ISTORE follows");
      } else {
        say(offset, kind, "this WIDE widens the instruction at ", scope_.base + taker, ", not ",
            follower(record, field, stack_), " after it");
      }
    }
  }

  void checkReached(const DecodeRecord& record, Depth before, const Step& step) {
    if (stack_.isUnknownOpcode(*record.entry)) {
      say(record.offset, FindingKind::UnknownOpcodeReached, "execution can reach unknown opcode ",
          hexByte(record.opcodeByte));
    }
    if (step.underflow) {
      say(record.offset, FindingKind::StackUnderflow, record.entry->mnemonic, " takes ", step.pops,
          step.pops == 1 ? " value" : " values", ", but the stack holds ", before);
    }
  }

  // Reports a target that is no instruction's, or a depth that differs from the target's;
  // true when the branch goes past the last instruction.
  bool checkTarget(const DecodeRecord& record, bool reached, const Step& step) {
    const std::int64_t target = *record.target;
    switch (layout_.place(target)) {
    case Place::Join:
      if (reached && step.after >= 0) {
        const Depth joined = depths_.at(static_cast<std::uint64_t>(target));
        if (joined >= 0 && joined != step.after) {
          say(record.offset, FindingKind::StackDepthsDiffer, record.entry->mnemonic, " reaches ",
              shown(target), " with stack depth ", step.after, ", another path with ", joined);
        }
      }
      break;
    case Place::End:
      return reached;
    case Place::CutShortLine:
      break;
    case Place::IntoInstruction:
      say(record.offset, FindingKind::BranchIntoInstruction, "branch target ", shown(target),
          " is inside an instruction");
      break;
    case Place::IntoWide:
      say(record.offset, FindingKind::BranchIntoWide, "branch target ", shown(target),
          " is between a WIDE and the instruction it widens");
      break;
    case Place::Outside:
      say(record.offset, FindingKind::BranchOutsideInput, "branch target ", shown(target),
          " is outside ", scope_.whole);
      break;
    }
    return false;
  }

  const Layout& layout_;
  const StackTable& stack_;
  const JoinDepths& depths_;
  const FindingKinds wanted_;
  const std::function<void(const Finding&)>& report_;
  const CodeScope& scope_;
  Finding finding_;         ///< the finding being reported, its text's room reused
  OffsetSet::Cursor joins_; ///< the searches below only move forward, as the lines do
  OffsetSet::Cursor branchLines_;
  OffsetSet::Cursor lateTakers_;
  OffsetSet::Cursor widened_;
  bool fallenThrough_ = false; ///< whether a path goes on from the last line into this one
  Depth depthAfter_ = kUnreached;
  std::uint64_t unreachedUntil_ = 0; ///< the end of the unreached bytes already reported
};

template <typename Lines>
DisassemblyOutcome check(Lines& lines, std::uint64_t expectedSize,
                         const std::function<void(const Finding&)>& report, FindingKinds wanted,
                         const StackTable& stack, const CodeScope& scope) {
  Layout layout(expectedSize);
  const DisassemblyOutcome read = noteLines(lines, layout, stack);
  if (read.status == DisassemblyStatus::InputUnreadable) {
    return read;
  }
  layout.finish(lines.size(), read.status);
  if (layout.checkedEnd == 0) {
    return read;
  }
  JoinDepths depths(layout);
  PathWalk walk(layout, stack, depths, scope.pool);
  if (const DisassemblyOutcome walked = walk.run(lines);
      walked.status == DisassemblyStatus::InputUnreadable) {
    return walked;
  }
  if (!walk.mayFind()) {
    return read;
  }
  Report reported(layout, stack, depths, wanted, report, scope);
  if (const DisassemblyOutcome again =
          lines.walk({0, false}, [&](const DecodeRecord& record) { return reported.line(record); });
      again.status == DisassemblyStatus::InputUnreadable) {
    return again;
  }
  return read;
}

} // namespace

DisassemblyOutcome checkControlFlow(InputBuffer& input,
                                    const std::function<void(const Finding&)>& report,
                                    FindingKinds wanted) {
  return unlessMemoryRunsOut(
      [&] {
        ReadLines lines(input);
        return check(lines, input.expectedSize(), report, wanted, StackTable(), CodeScope());
      },
      [] { return inputFailure(ENOMEM); });
}

DisassemblyOutcome checkControlFlow(std::string_view program,
                                    const std::function<void(const Finding&)>& report,
                                    FindingKinds wanted) {
  return unlessMemoryRunsOut(
      [&] {
        const StackTable stack;
        const CodeScope scope;
        if (std::optional<LayoutLines> learnt = LayoutLines::learn(program)) {
          return check(*learnt, program.size(), report, wanted, stack, scope);
        }
        InputBuffer input(program);
        ReadLines lines(input);
        return check(lines, program.size(), report, wanted, stack, scope);
      },
      [] { return inputFailure(ENOMEM); });
}

void checkProgram(const Program& program,
                  const std::function<void(std::size_t method, const Finding&)>& report,
                  FindingKinds wanted) {
  const StackTable stack(true);
  // Learnt once: the methods are pieces of the one method area.
  const std::optional<LayoutLines> learnt = LayoutLines::learn(program.methodArea);
  for (std::size_t index = 0; index < program.methods.size(); ++index) {
    const Method& method = program.methods[index];
    const std::string_view code = std::string_view(program.methodArea)
                                      .substr(method.codeBegin(), method.end - method.codeBegin());
    const PoolOperands pool(program, code);
    const CodeScope scope{method.codeBegin(), "the method", &pool};
    const std::function<void(const Finding&)> reportOfMethod = [&](const Finding& finding) {
      report(index, finding);
    };
    if (learnt) {
      LayoutLines lines = learnt->over(code);
      check(lines, code.size(), reportOfMethod, wanted, stack, scope);
    } else {
      InputBuffer input(code);
      ReadLines lines(input);
      check(lines, code.size(), reportOfMethod, wanted, stack, scope);
    }
  }
}

} // namespace ijvm
