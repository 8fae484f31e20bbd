# Cross build for 64-bit Windows with mingw-w64. The -posix compilers carry std::thread;
# everything is linked statically so the programs run under Wine without extra DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ML_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ML_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ML_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ML_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ML_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
