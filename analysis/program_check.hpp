#pragma once

#include "analysis/control_flow.hpp"
#include "program/program_file.hpp"

#include <cstddef>
#include <functional>

namespace ijvm {

/// Checks each method of `program` on its own, as checkControlFlow checks a body: paths from the
/// method's first code byte, its code range as the whole input, INVOKEVIRTUAL of a pool entry
/// that holds a method popping that method's parameter count and pushing one word. Findings
/// carry method-area offsets; they come method by method, each method's in listing order.
/// Besides the findings of a body, a reached INVOKEVIRTUAL of a constant (after which the depth
/// is unknown) and a reached LDC_W or INVOKEVIRTUAL of an index past the pool are found. Throws
/// std::bad_alloc when memory runs out. (Defined beside the check of a body, whose walk it
/// shares, in control_flow.cpp.)
void checkProgram(const Program& program,
                  const std::function<void(std::size_t method, const Finding&)>& report,
                  FindingKinds wanted = FindingKinds::all());

} // namespace ijvm
