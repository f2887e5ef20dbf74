#pragma once

#include <new>

namespace ijvm {

/// Runs `body` and returns what it returns; when memory runs out on the way, returns what
/// `fallback` returns instead, so that the caller can report it like any other failure. Builds
/// without exceptions (WebAssembly) cannot catch it, and end as every allocation failure ends
/// there.
template <typename Body, typename Fallback>
auto unlessMemoryRunsOut(Body body, Fallback fallback) -> decltype(body()) {
#if defined(__cpp_exceptions)
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return fallback();
  }
#else
  static_cast<void>(fallback);
  return body();
#endif
}

} // namespace ijvm
