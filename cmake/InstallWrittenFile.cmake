# Included by install code. kvx_install_written_file() runs one command that
# writes a file for the install, into "<destination>.part" beside it, and
# only then moves it into place: a failed write (a full disk) fails the
# install and leaves neither an empty file nor the part behind, and an
# earlier file stays as it was.
#
#   kvx_install_written_file(DESTINATION <file> COMMAND <command with <part> in it...>
#                            [MODE <file(CHMOD) permissions...>] [GROUP <group>])
#
# MODE and GROUP are applied before the move, so the file never appears with
# wider access. A GROUP that does not exist yet is a warning: the file then
# stays with the installing user's group.
function(kvx_install_written_file)
    cmake_parse_arguments(ARG "" "DESTINATION;GROUP" "COMMAND;MODE" ${ARGN})
    set(part "${ARG_DESTINATION}.part")
    list(TRANSFORM ARG_COMMAND REPLACE "<part>" "${part}")
    get_filename_component(directory "${ARG_DESTINATION}" DIRECTORY)
    file(MAKE_DIRECTORY "${directory}")
    # A part left by an interrupted install is stale.
    file(REMOVE "${part}")

    execute_process(COMMAND ${ARG_COMMAND} RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        file(REMOVE "${part}")
        string(STRIP "${output}" output)
        message(FATAL_ERROR "Cannot write ${ARG_DESTINATION}:\n${output}")
    endif()
    if(ARG_MODE)
        file(CHMOD "${part}" PERMISSIONS ${ARG_MODE})
    endif()
    if(ARG_GROUP)
        execute_process(COMMAND getent group "${ARG_GROUP}" RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
        if(result EQUAL 0)
            execute_process(COMMAND chgrp "${ARG_GROUP}" "${part}" RESULT_VARIABLE result ERROR_VARIABLE output)
            if(NOT result EQUAL 0)
                file(REMOVE "${part}")
                string(STRIP "${output}" output)
                message(FATAL_ERROR "Cannot give ${ARG_DESTINATION} to the group ${ARG_GROUP}: ${output}")
            endif()
        else()
            message(WARNING "The group ${ARG_GROUP} does not exist yet: ${ARG_DESTINATION} keeps the installing user's group. "
                            "Once the group exists: chgrp ${ARG_GROUP} ${ARG_DESTINATION}")
        endif()
    endif()
    file(RENAME "${part}" "${ARG_DESTINATION}" RESULT result)
    if(NOT result EQUAL 0)
        file(REMOVE "${part}")
        message(FATAL_ERROR "Cannot write ${ARG_DESTINATION}: ${result}")
    endif()
    message(STATUS "Installing: ${ARG_DESTINATION}")
endfunction()
