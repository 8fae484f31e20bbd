# Every program of a Windows build carries utf8.manifest: UTF-8 is its ANSI code page (Windows 10
# 1903 and later, and Wine), so that text kept in the local 8-bit encoding (the system library
# file, the appearance model's strings) is read as on Linux. docs/windows.md says what a host
# without it gets.
function(ml_add_windows_manifests)
    set(ml_folders ${PROJECT_SOURCE_DIR})
    while(ml_folders)
        list(POP_FRONT ml_folders ml_folder)
        get_property(ml_targets DIRECTORY ${ml_folder} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(ml_target ${ml_targets})
            get_target_property(ml_type ${ml_target} TYPE)
            if(ml_type STREQUAL "EXECUTABLE")
                target_sources(${ml_target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/utf8-manifest.rc)
            endif()
        endforeach()
        get_property(ml_below DIRECTORY ${ml_folder} PROPERTY SUBDIRECTORIES)
        list(APPEND ml_folders ${ml_below})
    endwhile()
endfunction()
