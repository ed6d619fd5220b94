# Shared build settings and the small helpers for the repeated target shapes:
# a product target, a unit test, a test module, a fuzz target and a benchmark.

# 64-bit file offsets in every flavour: on 32-bit x86 files above 2 GiB can
# then be opened, sized and checked like any other.
add_compile_definitions(_FILE_OFFSET_BITS=64)

if(KVX_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(KVX_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT KVX_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KVX_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(KVX_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KVX_BUILD_FUZZERS needs clang (CXX=clang++)")
    endif()
    # Coverage instrumentation for everything the fuzz targets link.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The server directory below the install prefix: the launcher, core.so, the
# modules and mods/ are laid out there as in <build>/server.
set(KVX_INSTALL_SERVER_DIR "kvx-server" CACHE STRING "Server directory below the install prefix")

set(KVX_WARNINGS -Wall -Wextra -Wformat=2 -Wno-format-nonliteral -Wcast-align -Wno-missing-field-initializers)
if(KVX_WERROR)
    list(APPEND KVX_WARNINGS -Werror)
endif()

# The settings of every target the project defines after the call: hidden
# symbols (a target exports only what its version script or attributes
# name) and the project's warnings. The top CMakeLists.txt calls it once,
# after GoogleTest, which keeps its own.
macro(kvx_project_defaults)
    set(CMAKE_C_VISIBILITY_PRESET hidden)
    set(CMAKE_CXX_VISIBILITY_PRESET hidden)
    set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
    add_compile_options(${KVX_WARNINGS})
endmacro()

# kvx_add_test(NAME <name> SOURCES <files...> [LIBS <libs...>] [LABELS <label>] [RESOURCE_LOCK <name>])
# One GoogleTest program; each of its tests becomes a CTest test.
function(kvx_add_test)
    cmake_parse_arguments(ARG "" "NAME;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} KvxTestSupport GTest::gmock GTest::gtest_main)
    set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # One label per test: the discovery script cannot carry a list.
    set(labels unit)
    if(ARG_LABELS)
        set(labels ${ARG_LABELS})
    endif()
    # A resource lock keeps the tests that share one outside the test's own
    # directories (a build tree) from running at the same time.
    set(lock)
    if(ARG_RESOURCE_LOCK)
        set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    gtest_discover_tests(${ARG_NAME}
        DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
        PROPERTIES LABELS "${labels}" TIMEOUT 300 ${lock})
endfunction()

# kvx_add_test_module(NAME <file name without .so> SOURCES <files...> [LIBS <libs...>])
# A loadable module for the tests, written to <build>/tests/modules/<name>.so.
function(kvx_add_test_module)
    cmake_parse_arguments(ARG "" "NAME;TARGET" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_TARGET)
        set(ARG_TARGET testmodule_${ARG_NAME})
    endif()
    add_library(${ARG_TARGET} MODULE ${ARG_SOURCES})
    target_link_libraries(${ARG_TARGET} PRIVATE ${ARG_LIBS})
    set_target_properties(${ARG_TARGET} PROPERTIES
        PREFIX "" SUFFIX ".so" OUTPUT_NAME ${ARG_NAME}
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/modules)
    add_dependencies(kvx_test_modules ${ARG_TARGET})
endfunction()

# kvx_add_fuzzer(NAME <name> SOURCES <files...> [LIBS <libs...>])
function(kvx_add_fuzzer)
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS})
    target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# kvx_add_benchmark(NAME <name> SOURCES <files...> [LIBS <libs...>])
function(kvx_add_benchmark)
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
