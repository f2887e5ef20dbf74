#pragma once

#include "assembler/label_table.hpp"
#include "program/program_file.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ijvm {

/// What a name of a program's source names.
enum class SourceNameKind : std::uint8_t { None, PoolConstant, Method, Parameter, Local, Label };

/// Where and as what a name is defined.
struct NameDefinition {
  SourceNameKind kind = SourceNameKind::None;
  std::uint64_t line = 0;
  std::uint32_t method = 0; ///< the method a parameter, local or label belongs to
  std::uint32_t value = 0;  ///< a pool constant's or method's pool index, a variable's index
};

/// An LDC_W or INVOKEVIRTUAL whose name operand is resolved once the whole source is read.
struct PoolReference {
  std::uint64_t operandOffset; ///< of its two-byte pool index, in the method area
  std::uint64_t line;
  std::uint32_t name; ///< the name's number in the name table
  bool call;          ///< INVOKEVIRTUAL's, which takes a method; else LDC_W's, a pool constant
};

/// The program that a source with `.const` and `.method` directives defines, as its lines are
/// read: the pool in source order, the methods with their names, and where every name is
/// defined, in the scopes of the program file: pool constants and methods in one, each method's
/// parameters, locals and labels in one of their own beside it. The caller checks a name before
/// it defines it.
class ProgramSource {
public:
  /// The most entries a pool holds: its count is two bytes.
  static constexpr std::size_t kMaxPoolEntries = UINT16_MAX;

  /// Whether the source is a program: a `.const` or `.method` was read.
  bool active() const { return firstLine_ != 0; }
  /// The line of the first `.const` or `.method`.
  std::uint64_t firstLine() const { return firstLine_; }
  /// Notes that the source is a program from `line` on.
  void start(std::uint64_t line) { firstLine_ = line; }

  /// The definition of `name` that the open method sees: its own parameter, local or label, or
  /// a pool constant or method; null when there is none.
  const NameDefinition* visible(std::string_view name) const;
  /// Any definition of `name`: a pool constant or method, or a parameter, local or label of any
  /// method; null when there is none.
  const NameDefinition* anywhere(std::string_view name) const;
  /// The pool constant or method called by the name numbered `name`, or null.
  const NameDefinition* global(std::uint32_t name) const;
  /// The number of `name` in the name table, added when it is new.
  std::uint32_t intern(std::string_view name);
  std::string_view nameOf(std::uint32_t name) const { return names_.name(name); }
  /// The names of every pool constant, or with `methods` of every method, in pool order.
  std::vector<std::string_view> globalNames(bool methods) const;

  bool poolFull() const { return pool_.size() == kMaxPoolEntries; }
  void addConstant(std::string_view name, std::int32_t value, std::uint64_t line);

  /// Opens method `name`, whose header starts at `offset`, without parameters yet.
  void openMethod(std::string_view name, std::uint64_t offset, std::uint64_t line);
  /// Opens a method whose name cannot be defined, so that its lines are still read in a scope
  /// of their own; it has no pool entry, and the program is not to be written.
  void openNamelessMethod(std::uint64_t offset, std::uint64_t line);
  bool inMethod() const { return open_; }
  /// The last method opened.
  const Method& method() const { return methods_.back(); }
  const Method& methodAt(std::uint32_t index) const { return methods_[index]; }
  /// The line of the last method's `.method`.
  std::uint64_t methodLine() const { return methodLines_.back(); }
  /// Adds a parameter, or a local, to the open method: defined by `name` unless `defined` is
  /// false (it clashes), so that the variables after it keep their indices.
  void addParameter(std::string_view name, std::uint64_t line, bool defined);
  void addLocal(std::string_view name, std::uint64_t line, bool defined);
  /// Defines a label of the open method at method-area `offset`.
  void addLabel(std::string_view name, std::uint64_t offset, std::uint64_t line);
  /// The open method's labels that the program file would store: all but those named
  /// `L<their offset>`.
  std::size_t storedLabelCount() const;
  /// Closes the open method, whose code ends at `end`.
  void closeMethod(std::uint64_t end);

  void addReference(const PoolReference& reference) { references_.push_back(reference); }
  const std::vector<PoolReference>& references() const { return references_; }

  /// Whether a method `main` is defined.
  bool hasMain() const { return entry_ < methods_.size(); }
  /// The program, of method area `methodArea`, with every name as the source gives it.
  Program program(std::string methodArea) const;

private:
  struct Definitions {
    NameDefinition global;
    NameDefinition local; ///< the last parameter, local or label defined with this name
  };
  struct PoolEntry {
    std::int32_t value; ///< a constant's; a method's index in `methods_`
    std::uint32_t name;
    bool method;
  };

  void defineLocal(std::string_view name, SourceNameKind kind, std::uint32_t value,
                   std::uint64_t line);

  LabelTable names_;
  std::vector<Definitions> definitions_; ///< by name number
  std::vector<PoolEntry> pool_;
  std::vector<Method> methods_;
  std::vector<std::uint64_t> methodLines_;
  std::vector<PoolReference> references_;
  std::size_t entry_ = SIZE_MAX;
  std::uint64_t firstLine_ = 0;
  bool open_ = false;
};

} // namespace ijvm
