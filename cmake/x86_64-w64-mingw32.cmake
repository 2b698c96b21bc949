# Cross-compiling for 64-bit Windows: the build that runs under Wine for the tests.
# The -posix thread model: GoogleTest needs std::mutex, which the -win32
# compilers lack. The product itself uses no threads of the library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages too: a GoogleTest installed for Linux must not be taken for Windows.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
