# Cross-building for Windows with Debian's mingw-w64 -posix compilers, the
# ones whose libstdc++ has std::thread. The per-architecture files set
# LAUNCHER_WINDOWS_ARCH (x86_64 or i686) and include this one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${LAUNCHER_WINDOWS_ARCH})
set(CMAKE_C_COMPILER ${LAUNCHER_WINDOWS_ARCH}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${LAUNCHER_WINDOWS_ARCH}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${LAUNCHER_WINDOWS_ARCH}-w64-mingw32-windres)
# Debian's mingw packages (zlib), and the prefix scripts/windows/deps
# prints, passed in the environment so that try_compile sees it too.
set(CMAKE_FIND_ROOT_PATH /usr/${LAUNCHER_WINDOWS_ARCH}-w64-mingw32 $ENV{LAUNCHER_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must see the Windows libraries only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "$ENV{LAUNCHER_WINDOWS_DEPS}/lib/pkgconfig:/usr/${LAUNCHER_WINDOWS_ARCH}-w64-mingw32/lib/pkgconfig")
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS TRUE)  # FindOpenSSL then links libcrypto with ws2_32 and crypt32
# One self-contained executable: the C++ runtime and winpthreads linked in,
# no compiler DLLs to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine)  # runs the tests under Wine
# Built for size where it costs nothing: every function and datum in a
# section of its own, and the linker drops those nothing uses.
string(APPEND CMAKE_C_FLAGS_INIT " -ffunction-sections -fdata-sections")
string(APPEND CMAKE_CXX_FLAGS_INIT " -ffunction-sections -fdata-sections")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--gc-sections")
