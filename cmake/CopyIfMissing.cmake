# cmake -DSOURCE=<file> -DDESTINATION=<file> -P CopyIfMissing.cmake
# Copies SOURCE to DESTINATION unless DESTINATION exists already.
if(NOT EXISTS "${DESTINATION}")
    get_filename_component(directory "${DESTINATION}" DIRECTORY)
    file(MAKE_DIRECTORY "${directory}")
    file(COPY_FILE "${SOURCE}" "${DESTINATION}")
    message(STATUS "Installing: ${DESTINATION}")
else()
    message(STATUS "Kept: ${DESTINATION}")
endif()
