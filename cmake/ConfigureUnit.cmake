# cmake -DSOURCE=<unit.in> -DDESTINATION=<unit> -DSERVER_DIR=<dir> -DSYSTEM_CALL_ARCHITECTURES=<names>
#       -P ConfigureUnit.cmake
# Writes a systemd unit with the server directory and the architectures filled in. The file is
# read back: a write that the disk refused at close is not reported by
# file(WRITE) itself and would leave the unit empty.
file(READ "${SOURCE}" text)
string(REPLACE "@KVX_SERVER_DIR@" "${SERVER_DIR}" text "${text}")
string(REPLACE "@KVX_SYSTEM_CALL_ARCHITECTURES@" "${SYSTEM_CALL_ARCHITECTURES}" text "${text}")
file(WRITE "${DESTINATION}" "${text}")
file(READ "${DESTINATION}" written)
if(NOT written STREQUAL text)
    message(FATAL_ERROR "Cannot write ${DESTINATION}: it reads back different from what was written (is the disk full?)")
endif()
