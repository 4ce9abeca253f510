# What both Windows toolchains share; each sets CMAKE_SYSTEM_PROCESSOR and
# WANMETER_MINGW_TRIPLE first. The -posix compilers bring the threads of the
# C++ library; everything is linked statically, so the binaries import only
# the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${WANMETER_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WANMETER_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${WANMETER_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${WANMETER_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
