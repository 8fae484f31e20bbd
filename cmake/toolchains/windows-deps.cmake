# Small dependencies that no Windows package on the build machine provides, built once into
# ML_WIN_DEPS_DIR with the cross compiler (read by the toolchain file, before the project).
# xxHash: its header carries the whole implementation; it is compiled into a static library.
if(EXISTS ${ML_WIN_DEPS_DIR}/lib/libxxhash.a)
    return()
endif()
find_file(ml_host_xxhash xxhash.h PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ml_host_xxhash)
    message(FATAL_ERROR "xxhash.h not found on the build machine (Debian: libxxhash-dev)")
endif()
file(MAKE_DIRECTORY ${ML_WIN_DEPS_DIR}/include ${ML_WIN_DEPS_DIR}/lib ${ML_WIN_DEPS_DIR}/obj)
file(COPY ${ml_host_xxhash} DESTINATION ${ML_WIN_DEPS_DIR}/include)
file(WRITE ${ML_WIN_DEPS_DIR}/obj/xxhash.c "#define XXH_STATIC_LINKING_ONLY\n#define XXH_IMPLEMENTATION\n#include \"xxhash.h\"\n")
execute_process(COMMAND ${CMAKE_C_COMPILER} -O2 -I${ML_WIN_DEPS_DIR}/include -c xxhash.c -o xxhash.o
    WORKING_DIRECTORY ${ML_WIN_DEPS_DIR}/obj RESULT_VARIABLE ml_rc)
if(ml_rc EQUAL 0)
    execute_process(COMMAND ${ML_MINGW_TRIPLE}-ar rcs ${ML_WIN_DEPS_DIR}/lib/libxxhash.a xxhash.o
        WORKING_DIRECTORY ${ML_WIN_DEPS_DIR}/obj RESULT_VARIABLE ml_rc)
endif()
if(NOT ml_rc EQUAL 0)
    message(FATAL_ERROR "Could not build xxHash for Windows")
endif()
