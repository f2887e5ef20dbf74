/*
 * Records a program's names and pool as the source is read, in the order the reader calls these
 * methods. Each name number from the name table owns one global slot (pool constant or method) and
 * one local slot (parameter, local or label) tagged with the method it belongs to. Parameters,
 * locals and labels always go to the last method in `methods_`, so a method must be opened before
 * they are added. `program` then turns the pool's method entries into those methods' offsets.
 */
#include "assembler/program_source.hpp"

#include <algorithm>

namespace ijvm {

const NameDefinition* ProgramSource::visible(std::string_view name) const {
  const std::optional<std::uint32_t> id = names_.find(name);
  if (!id.has_value()) {
    return nullptr;
  }
  // `id` indexes `definitions_` directly, because `intern` grows that vector whenever the table
  // hands out a new number.
  const Definitions& definitions = definitions_[*id];
  // A local counts only while its method is the open, last one. A label defined in method 0 is
  // unseen once method 1 opens, since 0 differs from `methods_.size() - 1` = 1, and the lookup
  // falls back to the global slot.
  if (open_ && definitions.local.kind != SourceNameKind::None &&
      definitions.local.method == methods_.size() - 1) {
    return &definitions.local;
  }
  return definitions.global.kind != SourceNameKind::None ? &definitions.global : nullptr;
}

const NameDefinition* ProgramSource::anywhere(std::string_view name) const {
  const std::optional<std::uint32_t> id = names_.find(name);
  if (!id.has_value()) {
    return nullptr;
  }
  const Definitions& definitions = definitions_[*id];
  // The global slot wins when a name has both definitions.
  if (definitions.global.kind != SourceNameKind::None) {
    return &definitions.global;
  }
  return definitions.local.kind != SourceNameKind::None ? &definitions.local : nullptr;
}

const NameDefinition* ProgramSource::global(std::uint32_t name) const {
  const NameDefinition& definition = definitions_[name].global;
  return definition.kind != SourceNameKind::None ? &definition : nullptr;
}

std::uint32_t ProgramSource::intern(std::string_view name) {
  const std::uint32_t id = names_.intern(name);
  // A number equal to the current size is a new name, so it gets an empty slot.
  if (id == definitions_.size()) {
    definitions_.emplace_back();
  }
  return id;
}

std::vector<std::string_view> ProgramSource::globalNames(bool methods) const {
  std::vector<std::string_view> names;
  for (const PoolEntry& entry : pool_) {
    if (entry.method == methods) {
      names.push_back(names_.name(entry.name));
    }
  }
  return names;
}

void ProgramSource::addConstant(std::string_view name, std::int32_t value, std::uint64_t line) {
  const std::uint32_t id = intern(name);
  // The pool index is taken before the push, so it is the index the new entry gets.
  definitions_[id].global = {SourceNameKind::PoolConstant, line, 0,
                             static_cast<std::uint32_t>(pool_.size())};
  pool_.push_back({value, id, false});
}

void ProgramSource::openMethod(std::string_view name, std::uint64_t offset, std::uint64_t line) {
  const std::uint32_t id = intern(name);
  definitions_[id].global = {SourceNameKind::Method, line, 0,
                             static_cast<std::uint32_t>(pool_.size())};
  if (name == kEntryMethodName) {
    entry_ = methods_.size();
  }
  Method method;
  // Narrowed to two bytes, like the pool's count.
  method.poolIndex = static_cast<std::uint16_t>(pool_.size());
  method.offset = static_cast<std::uint32_t>(offset);
  method.name = name;
  // The entry holds the method's index in `methods_`, not its offset; `program` swaps in the
  // offset once every method's offset is known.
  pool_.push_back({static_cast<std::int32_t>(methods_.size()), id, true});
  methods_.push_back(std::move(method));
  methodLines_.push_back(line);
  open_ = true;
}

void ProgramSource::openNamelessMethod(std::uint64_t offset, std::uint64_t line) {
  Method method;
  method.offset = static_cast<std::uint32_t>(offset);
  // There is no pool entry or definition, but the push still makes this method the one that later
  // parameters, locals and labels attach to, apart from the method before it.
  methods_.push_back(std::move(method));
  methodLines_.push_back(line);
  open_ = true;
}

void ProgramSource::defineLocal(std::string_view name, SourceNameKind kind, std::uint32_t value,
                                std::uint64_t line) {
  // The local slot is overwritten, so the newest parameter, local or label of a name replaces any
  // earlier one.
  definitions_[intern(name)].local = {kind, line, static_cast<std::uint32_t>(methods_.size() - 1),
                                      value};
}

void ProgramSource::addParameter(std::string_view name, std::uint64_t line, bool defined) {
  Method& method = methods_.back();
  if (defined) {
    defineLocal(name, SourceNameKind::Parameter, method.parameterCount, line);
  }
  method.parameterNames.emplace_back(name);
  ++method.parameterCount;
}

void ProgramSource::addLocal(std::string_view name, std::uint64_t line, bool defined) {
  Method& method = methods_.back();
  if (defined) {
    defineLocal(name, SourceNameKind::Local,
                static_cast<std::uint32_t>(method.parameterCount + method.localCount), line);
  }
  method.localNames.emplace_back(name);
  ++method.localCount;
}

void ProgramSource::addLabel(std::string_view name, std::uint64_t offset, std::uint64_t line) {
  defineLocal(name, SourceNameKind::Label, 0, line);
  methods_.back().labels.push_back({static_cast<std::uint32_t>(offset), std::string(name)});
}

std::size_t ProgramSource::storedLabelCount() const {
  const std::vector<NamedLabel>& labels = methods_.back().labels;
  return static_cast<std::size_t>(
      std::count_if(labels.begin(), labels.end(), [](const auto& label) {
        // Labels named after their own offset are left out.
        return label.name != defaultLabelName(label.offset);
      }));
}

void ProgramSource::closeMethod(std::uint64_t end) {
  // The method stays in `methods_`, so `method()` still returns it.
  methods_.back().end = static_cast<std::uint32_t>(end);
  open_ = false;
}

Program ProgramSource::program(std::string methodArea) const {
  Program program;
  program.methodArea = std::move(methodArea);
  program.methods = methods_;
  program.entry = entry_;
  program.hasNames = true;
  for (const PoolEntry& entry : pool_) {
    if (entry.method) {
      program.pool.push_back(
          static_cast<std::int32_t>(methods_[static_cast<std::size_t>(entry.value)].offset));
    } else {
      program.pool.push_back(entry.value);
      // Names are kept only for constants, in pool order.
      program.constantNames.emplace_back(names_.name(entry.name));
    }
  }
  return program;
}

} // namespace ijvm
