#pragma once

#include "program/program_file.hpp"

namespace ijvm::test {

/// A program of a constant (10), then main, which calls max(a, b), a method with a local that
/// loads the constant, and a label at max's second IRETURN path: in the method area, main's code
/// runs from 4 to 14, max's from 18 to 37, the label at 29. With `named`, the names LIMIT, max,
/// a, b, t and the label `smaller` are stored; without, no names section.
Program maxProgram(bool named);

} // namespace ijvm::test
