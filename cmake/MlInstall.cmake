# The installed layout (docs/packaging.md) and the rules every installed file follows.
#
# Two Qt flavours install side by side into one prefix, as distributions ship Qt libraries:
# the Qt 5 build keeps the plain names, the Qt 6 build adds "-qt6" to every library that links
# Qt, to its package names, headers folder and programs folder. Files that do not depend on the
# flavour (the kit, the sample data, the manual pages) are switched off in the second flavour
# of a prefix (ML_INSTALL_KIT, ML_INSTALL_SAMPLE_DATA, ML_INSTALL_MANUALS).
include(GNUInstallDirs)

if(MATERIALLIB_QT_MAJOR STREQUAL "5")
    set(ML_FLAVOUR "")
    set(ML_PACKAGE MaterialLib)
    set(ML_OTHER_PACKAGE MaterialLibQt6)
    set(ML_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
else()
    set(ML_FLAVOUR "-qt${MATERIALLIB_QT_MAJOR}")
    set(ML_PACKAGE MaterialLibQt${MATERIALLIB_QT_MAJOR})
    set(ML_OTHER_PACKAGE MaterialLib)
    set(ML_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/materiallib${ML_FLAVOUR})
endif()
set(ML_INSTALL_LIBEXECDIR ${CMAKE_INSTALL_LIBEXECDIR}/materiallib${ML_FLAVOUR})
set(ML_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/materiallib)
set(ML_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/${ML_PACKAGE})

option(ML_INSTALL_DEMO "Install the demo host (component Demo)" ON)
option(ML_INSTALL_SAMPLE_DATA "Install the sample system and cloud libraries (component Demo)" ON)
option(ML_INSTALL_KIT "Install the conformance kit and its manual page (component Kit)" ON)
option(ML_INSTALL_MANUALS "Install the manual pages of the view and the demo host" ON)

# A run path only where the loader would not look anyway: none under /usr or /usr/local (the
# loader's own folders), one for any other prefix, relative to each file's folder so that the
# installed tree may be moved.
list(FIND CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" ml_libdir_index)
if(ml_libdir_index EQUAL -1 AND NOT CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
    set(ML_USE_INSTALL_RPATH ON)
else()
    set(ML_USE_INSTALL_RPATH OFF)
endif()
# ml_install_rpath(<target> <install folder of the target's file>)
function(ml_install_rpath target folder)
    if(ML_USE_INSTALL_RPATH)
        file(RELATIVE_PATH rel ${CMAKE_INSTALL_PREFIX}/${folder} ${CMAKE_INSTALL_FULL_LIBDIR})
        if(rel STREQUAL "")
            set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
        else()
            set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${rel}")
        endif()
    endif()
endfunction()

# ml_shared_library(<target>): an installed library of the package: the flavour's file name,
# the project's SONAME, its run path, only the symbols of its installed headers exported
# (cmake/symbols/<target>.map), and its install rules (components Runtime and Development).
# HEADERS <folder>: the folder of headers installed as <include>/<its name>/.
function(ml_shared_library target)
    cmake_parse_arguments(L "" "HEADERS" "" ${ARGN})
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
        OUTPUT_NAME ${target}${ML_FLAVOUR})
    ml_install_rpath(${target} ${CMAKE_INSTALL_LIBDIR})
    set(map ${PROJECT_SOURCE_DIR}/cmake/symbols/${target}.map)
    if(NOT WIN32 AND NOT APPLE AND EXISTS ${map})
        target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
    endif()
    install(TARGETS ${target} EXPORT MaterialLibTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
    if(L_HEADERS)
        install(DIRECTORY ${L_HEADERS} DESTINATION ${ML_INSTALL_INCLUDEDIR} COMPONENT Development)
    endif()
    # A subproject's host names the same targets as one that uses find_package.
    if(NOT TARGET ${ML_PACKAGE}::${target})
        add_library(${ML_PACKAGE}::${target} ALIAS ${target})
    endif()
endfunction()

# ml_install_program(<target> DESTINATION <folder> COMPONENT <component> [MANUAL <page>])
function(ml_install_program target)
    cmake_parse_arguments(P "" "DESTINATION;COMPONENT;MANUAL" "" ${ARGN})
    install(TARGETS ${target} RUNTIME DESTINATION ${P_DESTINATION} COMPONENT ${P_COMPONENT})
    ml_install_rpath(${target} ${P_DESTINATION})
    if(P_MANUAL)
        install(FILES ${P_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${P_COMPONENT})
    endif()
endfunction()
