# What the programs' package carries besides the programs, and the Debian packages themselves.
#
# Install rules, all of component "narvo": the manual page compressed (narvo16.1.gz is a link to
# narvo.1.gz, one page for both programs), the bash completion for both programs, and the
# Debian copyright file and changelog in the package's documentation directory.
#
# CPack: component "narvo" becomes the package "narvo"; component "dev" (the library, its headers
# and its CMake and pkg-config files), where the build has it, becomes "libnarvo-dev", which
# depends on narvo of the same version. Both pass lintian without errors; the programs in them
# are stripped. Included at the end of the top-level CMakeLists.txt,
# after every install rule, since the set of packages follows the components that exist.

include(GNUInstallDirs)

set(NARVO_PACKAGE_MAINTAINER "The narvo developers <narvo@example.org>"
    CACHE STRING "Maintainer field of the Debian packages: a name and a mail address")

# Compresses a file as Debian's tools do (gzip -9n: no name or time stamp inside). This happens
# while configuring, so that an install after building only the programs finds everything.
find_program(NARVO_GZIP gzip REQUIRED)
function(narvo_gzip source target)
  execute_process(COMMAND ${NARVO_GZIP} -9n -c ${source} OUTPUT_FILE ${target}
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Manual page; a change of the page configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/narvo.1)
set(NARVO_MAN_DIR ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${NARVO_MAN_DIR})
narvo_gzip(${CMAKE_SOURCE_DIR}/docs/narvo.1 ${NARVO_MAN_DIR}/narvo.1.gz)
file(CREATE_LINK narvo.1.gz ${NARVO_MAN_DIR}/narvo16.1.gz SYMBOLIC)
install(FILES ${NARVO_MAN_DIR}/narvo.1.gz ${NARVO_MAN_DIR}/narvo16.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT narvo)

# Bash completion: one script serves both programs; bash-completion looks a command's script up
# by the command's name, so narvo16 is a link to it.
set(NARVO_COMPLETION_DIR ${CMAKE_BINARY_DIR}/completion)
file(MAKE_DIRECTORY ${NARVO_COMPLETION_DIR})
configure_file(${CMAKE_SOURCE_DIR}/completion/narvo.bash ${NARVO_COMPLETION_DIR}/narvo COPYONLY)
file(CREATE_LINK narvo ${NARVO_COMPLETION_DIR}/narvo16 SYMBOLIC)
install(FILES ${NARVO_COMPLETION_DIR}/narvo ${NARVO_COMPLETION_DIR}/narvo16
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT narvo)

# Copyright and changelog, once for each package that is built. The changelog's date is the day
# of configuring (or SOURCE_DATE_EPOCH's, for a reproducible package).
string(TIMESTAMP NARVO_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
get_cmake_property(NARVO_INSTALL_COMPONENTS COMPONENTS)
set(NARVO_PACKAGE_COMPONENTS narvo)
if("dev" IN_LIST NARVO_INSTALL_COMPONENTS)
  list(APPEND NARVO_PACKAGE_COMPONENTS dev)
endif()
foreach(component ${NARVO_INSTALL_COMPONENTS})
  if(NOT component MATCHES "^(narvo|dev)$")
    message(WARNING "install rules of component \"${component}\" go into no package; "
                    "give them COMPONENT narvo (the programs) or COMPONENT dev (the library)")
  endif()
endforeach()
set(NARVO_PACKAGE_NAME_narvo narvo)
set(NARVO_PACKAGE_NAME_dev libnarvo-dev)
foreach(component ${NARVO_PACKAGE_COMPONENTS})
  set(NARVO_CHANGELOG_PACKAGE ${NARVO_PACKAGE_NAME_${component}})
  set(doc ${CMAKE_BINARY_DIR}/doc/${NARVO_CHANGELOG_PACKAGE})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${doc}/changelog @ONLY)
  narvo_gzip(${doc}/changelog ${doc}/changelog.gz)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${doc}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${NARVO_CHANGELOG_PACKAGE}
          COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME narvo)
set(CPACK_PACKAGE_VENDOR "The narvo developers")
set(CPACK_PACKAGE_CONTACT "${NARVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NARVO_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (Debian's dpkg-dev) finds the shared libraries the programs need; without it
# the package would claim none.
find_program(NARVO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NARVO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found: the package's Depends field will lack the C library")
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${NARVO_PACKAGE_COMPONENTS})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_NARVO_PACKAGE_NAME narvo)
set(CPACK_DEBIAN_NARVO_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_NARVO_DESCRIPTION
    "compress and decompress files for exchange with mainframe hosts
narvo compresses and decompresses one file per run for exchange with
VM and MVS mainframe hosts. It writes and reads the host's SPACK format,
reads its older PACK format, has a native binary mode, and translates text
between ASCII CR/LF lines and EBCDIC records with selectable code pages.
narvo16 is a second build of the same program with smaller buffers.")

# A shared library in the library package: its shlibs entry (so that programs built against it
# depend on this package) and the trigger that has ldconfig run after installation. Debian would
# put the shared library into a run-time package of its own (libnarvo<major>); here the library
# package holds it, which lintian accepts with warnings.
set(NARVO_SHARED_LIBRARY OFF)
get_property(NARVO_TARGETS DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
foreach(target ${NARVO_TARGETS})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(NARVO_SHARED_LIBRARY ON)
  endif()
endforeach()
if(NARVO_SHARED_LIBRARY)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_DEV_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/triggers)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libnarvo-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS narvo)
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "library of the narvo mainframe file compressor, development files
The library behind narvo, static and shared, with its headers, a CMake
package and a pkg-config file, for programs that compress or decompress
files in the host's SPACK and PACK formats or translate between PC lines
and EBCDIC records themselves.")

include(CPack)
