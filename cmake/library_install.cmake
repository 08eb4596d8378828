# Installation of the library for other programs: the shared library itself (component lib,
# the run-time package) and, for building against it (component dev), its .so link, the static
# library, the public headers, the CMake package (find_package(narvo CONFIG) gives
# narvo::narvo, the shared library, and narvo::narvo_static) and the pkg-config file narvo.pc.
include(CMakePackageConfigHelpers)

set(NARVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/narvo)

install(TARGETS narvo_static narvo_shared EXPORT narvoTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/narvo/narvo.h ${CMAKE_SOURCE_DIR}/include/narvo/narvo_c.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/narvo COMPONENT dev)
install(EXPORT narvoTargets NAMESPACE narvo:: DESTINATION ${NARVO_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/narvoConfig.cmake.in
  ${CMAKE_BINARY_DIR}/narvoConfig.cmake INSTALL_DESTINATION ${NARVO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/narvoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/narvoConfig.cmake ${CMAKE_BINARY_DIR}/narvoConfigVersion.cmake
  DESTINATION ${NARVO_CMAKE_DIR} COMPONENT dev)

# The prefix is found from the file's own place, so the installed tree may be moved.
file(RELATIVE_PATH NARVO_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" NARVO_PC_TO_PREFIX "${NARVO_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/narvo.pc.in ${CMAKE_BINARY_DIR}/narvo.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/narvo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)
