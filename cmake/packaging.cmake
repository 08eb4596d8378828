# What the programs' package carries besides the programs, and the Debian packages themselves.
#
# Install rules, all of component "narvo": the manual page compressed (narvo16.1.gz is a link to
# narvo.1.gz, one page for both programs), the bash completion for both programs, and the
# Debian copyright file and changelog in the package's documentation directory.
#
# CPack, split as Debian splits a library: component "narvo" becomes the package "narvo" (the
# programs, the manual and the completion); component "lib" (the shared library) the run-time
# package "libnarvo<soversion>", Multi-Arch: same, in the multiarch directory; component "dev" (the
# .so link, the static library, the headers and the CMake and pkg-config files)
# "libnarvo-dev", which depends on the run-time package of the same version and not on the
# programs. None has a maintainer script: ldconfig runs through the run-time package's trigger,
# so removing a package leaves nothing behind. lintian finds no warning in any of them; the
# programs and the library are stripped. Included at the end of the top-level CMakeLists.txt,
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
foreach(component lib dev)
  if(component IN_LIST NARVO_INSTALL_COMPONENTS)
    list(APPEND NARVO_PACKAGE_COMPONENTS ${component})
  endif()
endforeach()
foreach(component ${NARVO_INSTALL_COMPONENTS})
  if(NOT component MATCHES "^(narvo|lib|dev)$")
    message(WARNING "install rules of component \"${component}\" go into no package; give them "
                    "COMPONENT narvo (the programs), lib (the shared library) or dev (the rest "
                    "of the library)")
  endif()
endforeach()
set(NARVO_PACKAGE_NAME_narvo narvo)
set(NARVO_PACKAGE_NAME_lib libnarvo${NARVO_SOVERSION})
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

# The run-time package. Its Depends come from dpkg-shlibdeps, run on the built library when
# cpack starts (see packaging/shlibdeps.cmake.in); its shlibs file is written here. CPack's
# own search for shared libraries would add postinst and postrm scripts that call ldconfig,
# and so leave the package in the "rc" state after dpkg -r; the triggers file has ldconfig
# run instead. This CPack writes no Multi-Arch field of its own: the line follows the Section
# field's.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if("lib" IN_LIST NARVO_PACKAGE_COMPONENTS)
  set(NARVO_LIB_PACKAGE ${NARVO_PACKAGE_NAME_lib})
  set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${NARVO_LIB_PACKAGE})
  set(CPACK_DEBIAN_LIB_PACKAGE_SECTION "libs\nMulti-Arch: same")
  set(CPACK_DEBIAN_LIB_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_LIB_DESCRIPTION
      "library of the narvo mainframe file compressor
The library behind narvo: it compresses and decompresses files in the
SPACK and PACK formats of VM and MVS mainframe hosts and translates
between PC lines and EBCDIC records.
This package holds the shared library.")
  set(NARVO_CONTROL_DIR ${CMAKE_BINARY_DIR}/packaging)
  file(WRITE ${NARVO_CONTROL_DIR}/shlibs
       "libnarvo ${NARVO_SOVERSION} ${NARVO_LIB_PACKAGE} (>= ${PROJECT_VERSION})\n")
  set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
      ${NARVO_CONTROL_DIR}/shlibs ${CMAKE_SOURCE_DIR}/packaging/triggers)
  set(NARVO_SHLIBDEPS_WORK ${CMAKE_BINARY_DIR}/packaging/shlibdeps)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/shlibdeps.cmake.in
                 ${CMAKE_BINARY_DIR}/packaging/shlibdeps.cmake.gen @ONLY)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/packaging/shlibdeps.cmake
       INPUT ${CMAKE_BINARY_DIR}/packaging/shlibdeps.cmake.gen)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/shlibdeps.cmake)
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libnarvo-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS lib)
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "library of the narvo mainframe file compressor, development files
The library behind narvo: it compresses and decompresses files in the
SPACK and PACK formats of VM and MVS mainframe hosts and translates
between PC lines and EBCDIC records.
This package holds what programs need to be built against it: the headers,
the static library, a CMake package and a pkg-config file.")

include(CPack)
