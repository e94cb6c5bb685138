# Cross build for 64-bit Windows with mingw-w64: the instrument plugins (plugins/instrument).
#   cmake -S plugins/instrument -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER ${BR_MINGW_PREFIX}-g++)
set(CMAKE_C_COMPILER ${BR_MINGW_PREFIX}-gcc)
set(CMAKE_RC_COMPILER ${BR_MINGW_PREFIX}-windres)
set(CMAKE_AR ${BR_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${BR_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

# The same numeric model as every other build: SSE2 single precision (doubles in SSE2
# too, not the x87 unit), no contraction, never fast-math.
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -ffp-contract=off -fno-fast-math")
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
# Functions and data in their own sections, so the linker drops what nothing calls.
string(APPEND CMAKE_CXX_FLAGS_INIT " -ffunction-sections -fdata-sections")

set(CMAKE_FIND_ROOT_PATH /usr/${BR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
