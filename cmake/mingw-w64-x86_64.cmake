# Cross-building the Windows x86-64 programs with Debian's mingw-w64 (posix threads:
# std::thread, std::mutex and std::filesystem need them). Used by scripts/build-windows.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The mingw sysroot, plus the folder where the build script installs what it cross-built
# (googletest, ISA-L). Nothing is ever taken from the host's /usr/include or /usr/lib.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${QUARN_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static executables: the programs need nothing but Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# try_compile projects see the dependency folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARN_WINDOWS_DEPS)
