/*
 * Builds one fixed two-method program for the tests from a hand-written method area, with optional
 * names for its constant, method, parameters, local and label.
 */
#include "support/sample_programs.hpp"

#include "support/vectors.hpp"

namespace ijvm::test {

Program maxProgram(bool named) {
  Program program;
  // Entries 1 and 2 equal main.offset (0) and max.offset (14), matching the poolIndex each method
  // gets below.
  program.pool = {10, 0, 14};
  program.methodArea = parseHex("00 01 00 00  10 00  10 03  10 04  b6 00 02  ac "
                                "00 03 00 01  15 01  15 02  64  9b 00 06  15 01  ac "
                                "15 02  36 03  13 00 00  ac");
  Method main;
  main.poolIndex = 1;
  main.offset = 0;
  main.end = 14;
  Method max;
  max.poolIndex = 2;
  max.offset = 14;
  max.end = 37;
  max.parameterCount = 3;
  max.localCount = 1;
  if (named) {
    program.hasNames = true;
    program.constantNames = {"LIMIT"};
    max.name = "max";
    max.parameterNames = {"a", "b"};
    max.localNames = {"t"};
    max.labels = {{29, "smaller"}};
  }
  program.methods = {main, max};
  return program;
}

} // namespace ijvm::test
