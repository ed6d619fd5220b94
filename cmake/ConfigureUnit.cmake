# cmake -DSOURCE=<unit.in> -DDESTINATION=<unit> -DSERVER_DIR=<dir> -P ConfigureUnit.cmake
# Writes a systemd unit with the server directory filled in.
file(READ "${SOURCE}" text)
string(REPLACE "@KVX_SERVER_DIR@" "${SERVER_DIR}" text "${text}")
file(WRITE "${DESTINATION}" "${text}")
message(STATUS "Installing: ${DESTINATION}")
