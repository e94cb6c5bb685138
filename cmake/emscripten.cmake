# Toolchain for the WebAssembly build (make web): Debian's emscripten, whose own CMake
# platform file sets the compilers and EMSCRIPTEN. Its system libraries come prebuilt
# in its (frozen) cache, so a first build compiles nothing but the project.
execute_process(COMMAND em-config EMSCRIPTEN_ROOT
                OUTPUT_VARIABLE BR_EMSCRIPTEN_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE BR_EM_CONFIG_RESULT)
if(NOT BR_EM_CONFIG_RESULT EQUAL 0 OR NOT EXISTS "${BR_EMSCRIPTEN_ROOT}")
  set(BR_EMSCRIPTEN_ROOT /usr/share/emscripten)
endif()
set(EMSCRIPTEN_ROOT_PATH "${BR_EMSCRIPTEN_ROOT}")
include("${BR_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake")
