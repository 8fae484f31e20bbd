# Adds every sub-folder of the current folder that has a CMakeLists.txt, so that a
# new test suite, benchmark or program needs no edit of a shared file.
function(ml_add_subfolders)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child ${children})
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# ml_test_runtime(var name): a private XDG_RUNTIME_DIR for one test, made now (0700).
# A socket's path must fit sockaddr_un (107 bytes) with "/materiallib/copydata-<display>-<id>.sock"
# below it: a build tree too deep for that gets its runtime folders in /tmp.
function(ml_test_runtime var name)
    set(runtime ${PROJECT_BINARY_DIR}/test-runtime/${name})
    string(LENGTH "${runtime}" runtime_length)
    if(runtime_length GREATER 60)
        string(MD5 build_hash "${PROJECT_BINARY_DIR}")
        string(SUBSTRING "${build_hash}" 0 8 build_hash)
        set(runtime /tmp/ml-rt-${build_hash}/${name})
        file(MAKE_DIRECTORY /tmp/ml-rt-${build_hash})
        file(CHMOD /tmp/ml-rt-${build_hash} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    endif()
    file(MAKE_DIRECTORY ${runtime})
    file(CHMOD ${runtime} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set(${var} ${runtime} PARENT_SCOPE)
endfunction()

# ml_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [XVFB] [POINTER] [ENV ...])
# One QtTest suite: offscreen platform unless XVFB (run by tools/test under xvfb-run, skipped
# with its reason where no X display answers),
# its own XDG_RUNTIME_DIR so that copy-data sockets of parallel tests never meet, and its own
# XDG_CONFIG_HOME below it, so that the settings a program keeps stay the test's.
# POINTER: the suite clicks with the X server's real pointer, so it runs alone on its server
# (tools/test runs the "pointer" label after the others, one at a time).
function(ml_add_test)
    cmake_parse_arguments(T "XVFB;POINTER" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt::Test ${T_LIBS})
    if(T_XVFB AND NOT CMAKE_CROSSCOMPILING)
        # Skipped, with the reason, where no X display answers.
        add_test(NAME ${T_NAME} COMMAND ${PROJECT_SOURCE_DIR}/tests/support/run-with-display $<TARGET_FILE:${T_NAME}>)
        set_tests_properties(${T_NAME} PROPERTIES SKIP_RETURN_CODE 77)
    else()
        # A cross build runs it through its emulator, with the display of the run (Wine).
        add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    endif()
    ml_test_runtime(runtime ${T_NAME})
    set(env "XDG_RUNTIME_DIR=${runtime}" "XDG_CONFIG_HOME=${runtime}/config" "MATERIALLIB_TEST_BIN=${ML_OUTPUT_DIR}" ${T_ENV})
    if(T_XVFB)
        list(APPEND T_LABELS xvfb)
    else()
        # Windows has no copy-data without native windows: a cross build keeps the real platform.
        if(NOT CMAKE_CROSSCOMPILING)
            list(APPEND env "QT_QPA_PLATFORM=offscreen")
        endif()
        list(APPEND T_LABELS unit)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
    if(T_POINTER)
        list(APPEND T_LABELS pointer)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()

# ml_export_header(target BASE file): the export macro BASE_EXPORT of a shared library, generated
# into <build>/include/<file> and installed beside the library's own headers.
include(GenerateExportHeader)
function(ml_export_header target base file)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/include/${file})
    generate_export_header(${target} BASE_NAME ${base} EXPORT_FILE_NAME ${out})
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/include>)
    get_filename_component(folder ${file} DIRECTORY)
    install(FILES ${out} DESTINATION ${ML_INSTALL_INCLUDEDIR}/${ARGN}${folder} COMPONENT Development)
endfunction()
