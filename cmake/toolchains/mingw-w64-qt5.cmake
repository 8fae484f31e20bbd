# Cross build of the whole tree for 64-bit Windows with mingw-w64 (posix threads) against a Qt 5
# built for that target by the same compiler.
#   cmake -S . -B build/win-qt -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-qt5.cmake
# The Qt is MATERIALLIB_QT_WINDOWS (a cache entry or the environment): an installed Qt folder
# (with lib/cmake/Qt5) or a qt5-mingw64.tar.xz, unpacked into the build folder. Without it the
# archive is looked for in shared/qt-windows/ beside the repository. The runtime DLLs come from
# the Qt's bin/ (the same compiler built them), so nothing is linked statically here; the
# compilers and the target root are those of the static cross build (cmake/mingw-w64-posix.cmake).
set(ML_MINGW_SHARED_RUNTIME ON)
include(${CMAKE_CURRENT_LIST_DIR}/../mingw-w64-posix.cmake)
set(ML_MINGW_ROOT ${ML_MINGW_ROOT} CACHE PATH "The mingw-w64 target root")

# try_compile projects read this file again: they get the folders found by the first read.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ML_MINGW_ROOT ML_WIN_QT_DIR ML_WIN_DEPS_DIR ML_WINE_PREFIX)

if(NOT ML_WIN_QT_DIR)
    get_filename_component(ml_repo ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
    set(ml_qt_source "${MATERIALLIB_QT_WINDOWS}")
    if(NOT ml_qt_source)
        set(ml_qt_source "$ENV{MATERIALLIB_QT_WINDOWS}")
    endif()
    if(NOT ml_qt_source)
        foreach(candidate ${ml_repo}/../shared/qt-windows /work/shared/qt-windows)
            if(EXISTS ${candidate}/qt5-mingw64.tar.xz)
                set(ml_qt_source ${candidate}/qt5-mingw64.tar.xz)
                break()
            endif()
        endforeach()
    endif()
    if(NOT ml_qt_source)
        message(FATAL_ERROR "No Qt for Windows: set MATERIALLIB_QT_WINDOWS to its folder or to "
            "qt5-mingw64.tar.xz, or put that archive into ../shared/qt-windows/")
    endif()
    if(ml_qt_source MATCHES "\\.tar\\.xz$")
        # Unpacked once per build folder; a changed archive is unpacked again.
        set(ml_unpack ${CMAKE_BINARY_DIR}/qt-windows)
        file(SHA256 ${ml_qt_source} ml_qt_sum)
        if(NOT EXISTS ${ml_unpack}/unpacked-${ml_qt_sum})
            file(REMOVE_RECURSE ${ml_unpack})
            file(MAKE_DIRECTORY ${ml_unpack})
            message(STATUS "Unpacking ${ml_qt_source}")
            execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ml_qt_source}
                WORKING_DIRECTORY ${ml_unpack} RESULT_VARIABLE ml_rc)
            if(NOT ml_rc EQUAL 0)
                message(FATAL_ERROR "Could not unpack ${ml_qt_source}")
            endif()
            file(TOUCH ${ml_unpack}/unpacked-${ml_qt_sum})
        endif()
        file(GLOB ml_qt_unpacked LIST_DIRECTORIES true ${ml_unpack}/*/lib/cmake/Qt5)
        list(GET ml_qt_unpacked 0 ml_qt_config)
        get_filename_component(ml_qt_source ${ml_qt_config}/../../.. ABSOLUTE)
    endif()
    if(NOT EXISTS ${ml_qt_source}/lib/cmake/Qt5/Qt5Config.cmake)
        message(FATAL_ERROR "${ml_qt_source} is no Qt 5 for Windows (no lib/cmake/Qt5)")
    endif()
    set(ML_WIN_QT_DIR ${ml_qt_source} CACHE PATH "The Qt for Windows the tree is built against")
    set(ML_WIN_DEPS_DIR ${CMAKE_BINARY_DIR}/windows-deps CACHE PATH "Windows builds of small dependencies")
    include(${CMAKE_CURRENT_LIST_DIR}/windows-deps.cmake)
endif()

set(MATERIALLIB_QT_MAJOR 5 CACHE STRING "Qt major version to build against: 5 or 6")
set(CMAKE_FIND_ROOT_PATH ${ML_MINGW_ROOT} ${ML_WIN_QT_DIR} ${ML_WIN_DEPS_DIR})
set(CMAKE_PREFIX_PATH ${ML_WIN_QT_DIR})
# The build machine's own xxhash.h is not searched: the dependency folder stands in for it.
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${ML_WIN_DEPS_DIR}/include)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${ML_WIN_DEPS_DIR}/include)

# Tools of the build (the sample data generator) and the tests run through Wine, in a prefix of
# the build folder, finding Qt's DLLs through WINEPATH. Programs started by hand use the staged
# copies beside them instead (target ml-windows-stage).
find_program(ML_WINE wine)
if(ML_WINE)
    if(NOT ML_WINE_PREFIX)
        set(ML_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH "The Wine prefix of the build and its tests")
    endif()
    # MATERIALLIB_TEST_WINE tells a suite that it runs under Wine, for the few cases where Wine
    # does not do what Windows does (docs/windows.md); they say so when they run.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${ML_WINE_PREFIX} WINEARCH=win64
        MATERIALLIB_TEST_WINE=1
        WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" WINEPATH=${ML_WIN_QT_DIR}/bin ${CMAKE_CURRENT_LIST_DIR}/wine-run)
endif()
