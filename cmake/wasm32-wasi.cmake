# Cross-compiles the tools to WebAssembly for WASI with clang and Debian's wasm32 packages
# (wasi-libc, libc++-dev-wasm32, libclang-rt-dev-wasm32), which clang finds in
# /usr/include/wasm32-wasi and /usr/lib/wasm32-wasi without a --sysroot.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
# Platform/WASI.cmake beside this file: this CMake has none of its own.
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}")

set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# The WASI C++ library is built without exceptions.
set(CMAKE_CXX_FLAGS_INIT -fno-exceptions)
# Debian's wasm32 C++ library carries debug information that would quadruple each module. The
# linker's default stack, 64 KiB, is less than a program file's listing takes: the listers of
# each method's code stand on the frames of the reading of the file.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--strip-debug -Wl,-z,stack-size=1048576")

