# The package for Windows users, made in a Windows build (cmake/mingw-w64-x86_64.cmake) by
# `cpack -G ZIP` (the default generator there): narvo-VERSION-windows-x86_64.zip with both
# programs, LICENSE.txt, README.txt (the Windows part of the README) and the manual page as
# plain text (UTF-8), narvo.txt. The texts get CR LF line ends, as Windows editors expect. Included at
# the end of the top-level CMakeLists.txt in place of the Debian packaging.

set(NARVO_WINDOWS_DOC ${CMAKE_BINARY_DIR}/windows-package)
file(MAKE_DIRECTORY ${NARVO_WINDOWS_DOC})
set(NARVO_VERSION ${PROJECT_VERSION})
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README.txt ${NARVO_WINDOWS_DOC}/README.txt
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${NARVO_WINDOWS_DOC}/LICENSE.txt COPYONLY)
file(READ ${NARVO_WINDOWS_DOC}/LICENSE.txt NARVO_LICENSE_TEXT)
file(CONFIGURE OUTPUT ${NARVO_WINDOWS_DOC}/LICENSE.txt CONTENT "${NARVO_LICENSE_TEXT}"
     NEWLINE_STYLE CRLF)

# The manual page formatted by groff (on the building Linux host) without overstriking.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/narvo.1)
find_program(NARVO_GROFF groff)
set(NARVO_WINDOWS_FILES ${NARVO_WINDOWS_DOC}/README.txt ${NARVO_WINDOWS_DOC}/LICENSE.txt)
if(NARVO_GROFF)
  execute_process(COMMAND ${NARVO_GROFF} -man -rHY=0 -Tutf8 -P-cbou ${CMAKE_SOURCE_DIR}/docs/narvo.1
                  OUTPUT_VARIABLE NARVO_MANUAL_TEXT COMMAND_ERROR_IS_FATAL ANY)
  file(CONFIGURE OUTPUT ${NARVO_WINDOWS_DOC}/narvo.txt CONTENT "${NARVO_MANUAL_TEXT}"
       NEWLINE_STYLE CRLF)
  list(APPEND NARVO_WINDOWS_FILES ${NARVO_WINDOWS_DOC}/narvo.txt)
else()
  message(WARNING "groff not found: the Windows package will lack the manual (narvo.txt); "
                  "tools/setup.sh installs groff-base")
endif()
install(FILES ${NARVO_WINDOWS_FILES} DESTINATION . COMPONENT narvo)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME narvo)
set(CPACK_PACKAGE_VENDOR "The narvo developers")
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
# One folder, narvo-VERSION-windows-x86_64, holding everything.
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL narvo)
set(CPACK_PACKAGE_FILE_NAME narvo-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_ARCHIVE_NARVO_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
include(CPack)
