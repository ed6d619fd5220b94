# cmake -DSOURCE=<file> -DDESTINATION=<file> -P CopyIfMissing.cmake
# Copies SOURCE to DESTINATION unless DESTINATION exists already. A copy
# that fails (a full disk) is removed again and fails the script. The copy
# is readable by its owner and group only.
if(NOT EXISTS "${DESTINATION}")
    get_filename_component(directory "${DESTINATION}" DIRECTORY)
    file(MAKE_DIRECTORY "${directory}")
    file(COPY_FILE "${SOURCE}" "${DESTINATION}" RESULT result)
    file(SIZE "${SOURCE}" source_size)
    if(NOT result AND EXISTS "${DESTINATION}")
        file(SIZE "${DESTINATION}" destination_size)
        if(NOT destination_size EQUAL source_size)
            set(result "${destination_size} of ${source_size} bytes written")
        endif()
    endif()
    if(result)
        file(REMOVE "${DESTINATION}")
        message(FATAL_ERROR "Cannot write ${DESTINATION}: ${result}")
    endif()
    # Settings may hold passwords: nobody else on the machine reads them.
    file(CHMOD "${DESTINATION}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
    message(STATUS "Installing: ${DESTINATION}")
else()
    message(STATUS "Kept: ${DESTINATION}")
endif()
