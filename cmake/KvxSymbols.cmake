# The symbol store: <build>/symbols/<module>/<id>/<module>.sym for the
# launcher, core.so, net.so, xmll.so and the mod, laid out as the stack
# walker looks for them and written by dump_syms whenever one of them is
# linked anew. Symbol files of earlier builds stay, so that older dumps
# still find theirs. cmake --install puts the store beside the server
# directory, where scripts/crash-report.sh looks for it.

# Where the readers are: scripts/setup.sh puts the npm package's programs here.
set(KVX_TOOLS_DIR "$ENV{KVX_TOOLS_DIR}")
if(KVX_TOOLS_DIR STREQUAL "")
    set(KVX_TOOLS_DIR /opt/kvx-tools)
endif()
set(KVX_MINIDUMP_TOOLS "${KVX_TOOLS_DIR}/node_modules/minidump/bin/linux-x64" CACHE PATH "minidump_stackwalk, minidump_dump and dump_syms")
set(KVX_SYMBOL_STORE ${CMAKE_BINARY_DIR}/symbols)
set(KVX_INSTALL_SYMBOL_DIR "symbols" CACHE STRING "Symbol store below the install prefix, beside the server directory")

set(kvx_symbol_stamps)
foreach(target kvx-server core kvx_example_net kvx_example_xml deathmatch)
    set(stamp ${CMAKE_BINARY_DIR}/symbol-stamps/${target}.stamp)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${PROJECT_SOURCE_DIR}/scripts/store-symbols.sh ${KVX_MINIDUMP_TOOLS}/dump_syms $<TARGET_FILE:${target}> ${KVX_SYMBOL_STORE}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${target} ${PROJECT_SOURCE_DIR}/scripts/store-symbols.sh
        COMMENT "Symbol file of ${target}"
        VERBATIM)
    list(APPEND kvx_symbol_stamps ${stamp})
endforeach()
add_custom_target(kvx_symbols ALL DEPENDS ${kvx_symbol_stamps})
# Whatever builds the server directory builds its symbols, so that an
# install after it has them.
add_dependencies(kvx_server_directory kvx_symbols)

# Without dump_syms at build time there is no store: the install says so
# rather than leave a server whose dumps no one can read.
install(CODE "if(NOT EXISTS \"${KVX_SYMBOL_STORE}\")
    message(WARNING \"There is no symbol store in ${KVX_SYMBOL_STORE} (dump_syms, which scripts/setup.sh installs, was missing when the server was built): \${CMAKE_INSTALL_PREFIX}/${KVX_INSTALL_SYMBOL_DIR} is not installed, and scripts/crash-report.sh will show no functions for this server's crash dumps\")
endif()")
install(DIRECTORY ${KVX_SYMBOL_STORE}/ DESTINATION ${KVX_INSTALL_SYMBOL_DIR} OPTIONAL)
