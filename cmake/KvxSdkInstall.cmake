# The mod SDK: the module contract headers, the SharedUtil headers and a
# static, position-independent SharedUtil that a mod may link, installed
# (component "sdk") with a CMake package "KvxServer", a pkg-config file
# "kvx-server-sdk.pc" and the kvx_add_mod helper. In the source tree the
# same targets exist under the same names, so that a mod's CMakeLists.txt
# builds unchanged here and against an installed SDK.
#
# Layout below the prefix: include/kvx-server/ and lib/ (the archive,
# cmake/KvxServer/ and pkgconfig/). The 32-bit build installs into a prefix
# of its own, as its server directory would overwrite the 64-bit one; the
# package's version file refuses an SDK whose pointer size does not match
# the mod's compiler, so a mod cannot pick up the wrong one, and the version
# CMake shows for the refused one says why.

include(CMakePackageConfigHelpers)

# The SDK carries the server's version (project(VERSION)); a mod asks for a
# compatible one with find_package(KvxServer 1.5).
set(KVX_SDK_VERSION ${PROJECT_VERSION})

set(KVX_INSTALL_SDK_INCLUDEDIR "include/kvx-server" CACHE STRING "SDK headers below the install prefix")
set(KVX_INSTALL_SDK_LIBDIR lib CACHE STRING "SDK library, CMake package and pkg-config file below the install prefix")
set(kvx_sdk_cmakedir ${KVX_INSTALL_SDK_LIBDIR}/cmake/KvxServer)

# KvxServer::sdk: the headers and what compiling against them needs. The
# 64-bit file offsets match the ones SharedUtil is built with, so that a
# 32-bit mod can seek in a stream that SharedUtil opened for it.
add_library(KvxSdk INTERFACE)
target_include_directories(KvxSdk INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/Server/sdk>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/Shared/sdk>
    $<INSTALL_INTERFACE:${KVX_INSTALL_SDK_INCLUDEDIR}>)
target_compile_features(KvxSdk INTERFACE cxx_std_17)
target_compile_definitions(KvxSdk INTERFACE _FILE_OFFSET_BITS=64)
set_target_properties(KvxSdk PROPERTIES EXPORT_NAME sdk)
add_library(KvxServer::sdk ALIAS KvxSdk)

# KvxServer::SharedUtil: the library core.so is built from, as a static
# archive of position-independent objects with hidden symbols; a module
# linked through kvx_add_mod keeps it private.
set_target_properties(SharedUtil PROPERTIES OUTPUT_NAME kvx-sharedutil POSITION_INDEPENDENT_CODE ON)
add_library(KvxServer::SharedUtil ALIAS SharedUtil)

# The sanitizer runtimes come from the instrumented launcher, so modules of
# those builds cannot resolve everything at link time.
if(NOT KVX_SANITIZE STREQUAL "")
    set(KVX_MOD_NO_UNDEFINED OFF)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/KvxMod.cmake)

file(GLOB kvx_sdk_headers ${PROJECT_SOURCE_DIR}/Server/sdk/*.h ${PROJECT_SOURCE_DIR}/Shared/sdk/*.h)
install(FILES ${kvx_sdk_headers} DESTINATION ${KVX_INSTALL_SDK_INCLUDEDIR} COMPONENT sdk)
install(TARGETS KvxSdk SharedUtil EXPORT KvxServerTargets
    ARCHIVE DESTINATION ${KVX_INSTALL_SDK_LIBDIR} COMPONENT sdk
    INCLUDES DESTINATION ${KVX_INSTALL_SDK_INCLUDEDIR})
install(EXPORT KvxServerTargets NAMESPACE KvxServer:: DESTINATION ${kvx_sdk_cmakedir} COMPONENT sdk)

set(kvx_sdk_staging ${CMAKE_BINARY_DIR}/sdk)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KvxServerConfig.cmake.in ${kvx_sdk_staging}/KvxServerConfig.cmake
    INSTALL_DESTINATION ${kvx_sdk_cmakedir})
# CMake's own version file would show a refusal for the other pointer size
# as "1.5.9 (64bit)", which reads as a version problem.
math(EXPR KVX_SDK_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
set(KVX_SDK_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/KvxServerConfigVersion.cmake.in ${kvx_sdk_staging}/KvxServerConfigVersion.cmake @ONLY)
install(FILES ${kvx_sdk_staging}/KvxServerConfig.cmake ${kvx_sdk_staging}/KvxServerConfigVersion.cmake
    ${CMAKE_CURRENT_LIST_DIR}/KvxMod.cmake
    DESTINATION ${kvx_sdk_cmakedir} COMPONENT sdk)

# The pkg-config file finds the prefix from its own place, so the SDK can be
# installed with any --prefix and moved afterwards.
file(RELATIVE_PATH KVX_SDK_PC_PREFIX /prefix/${KVX_INSTALL_SDK_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KVX_SDK_PC_PREFIX "${KVX_SDK_PC_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kvx-server-sdk.pc.in ${kvx_sdk_staging}/kvx-server-sdk.pc @ONLY)
install(FILES ${kvx_sdk_staging}/kvx-server-sdk.pc DESTINATION ${KVX_INSTALL_SDK_LIBDIR}/pkgconfig COMPONENT sdk)
