# Cross build of the Windows x64 modules with mingw-w64 (posix thread model); tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QW_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QW_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QW_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QW_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QW_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Every test binary runs through the Wine wrapper, with a private prefix inside the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run)
