# kvx_add_mod(<target> <sources...> [EXPORTS <names...>])
#
# Builds a module the way the server loads it: a shared library named
# <target>.so (no "lib", no soname) compiled against KvxServer::sdk, that
# exports only the named functions (default: InitServer, the mod's entry)
# and is linked with --no-undefined, so that a missing symbol fails the
# link instead of the server's load. Everything else, including the
# static libraries linked in (KvxServer::SharedUtil) and the C++ library's
# inline templates, stays private to the module.
#
# This file is shared by the source tree and the installed SDK. A build
# whose sanitizer runtime comes from the program that loads the module sets
# KVX_MOD_NO_UNDEFINED to OFF; nothing else should.
function(kvx_add_mod target)
    cmake_parse_arguments(ARG "" "" "EXPORTS" ${ARGN})
    if(NOT ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kvx_add_mod(${target}): no source files")
    endif()
    if(NOT ARG_EXPORTS)
        set(ARG_EXPORTS InitServer)
    endif()
    list(JOIN ARG_EXPORTS ";\n        " exports)
    set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
    file(CONFIGURE OUTPUT ${version_script} CONTENT "{\n    global:\n        ${exports};\n    local:\n        *;\n};\n")

    add_library(${target} MODULE ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${target} PRIVATE KvxServer::sdk)
    set_target_properties(${target} PROPERTIES
        PREFIX "" SUFFIX ".so" NO_SONAME ON
        POSITION_INDEPENDENT_CODE ON
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        LINK_DEPENDS ${version_script})
    target_link_options(${target} PRIVATE "LINKER:--version-script=${version_script}" "LINKER:--exclude-libs,ALL")
    if(NOT DEFINED KVX_MOD_NO_UNDEFINED OR KVX_MOD_NO_UNDEFINED)
        target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
endfunction()
