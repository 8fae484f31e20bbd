# Cross build for 64-bit Windows with mingw-w64. The -posix compilers carry std::thread;
# everything is linked statically so the programs run under Wine without extra DLLs, unless
# ML_MINGW_SHARED_RUNTIME is set before this file is read (a toolchain that includes it and
# ships the runtime DLLs, cmake/toolchains/mingw-w64-qt5.cmake).
# The target's root is found beside the compiler (<prefix>/bin/<triple>-g++-posix gives
# <prefix>/<triple>); ML_MINGW_ROOT overrides it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ML_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ML_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ML_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ML_MINGW_TRIPLE}-windres)

if(NOT ML_MINGW_ROOT)
    find_program(ml_mingw_cxx ${CMAKE_CXX_COMPILER})
    if(NOT ml_mingw_cxx)
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} not found (Debian: g++-mingw-w64-x86-64-posix)")
    endif()
    get_filename_component(ml_mingw_bin ${ml_mingw_cxx} DIRECTORY)
    get_filename_component(ML_MINGW_ROOT ${ml_mingw_bin}/../${ML_MINGW_TRIPLE} ABSOLUTE)
endif()
set(CMAKE_FIND_ROOT_PATH ${ML_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT ML_MINGW_SHARED_RUNTIME)
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
    set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endif()
