# Builds the Debian packages of a build tree once for the package tests:
#   cmake -DNARVO_BUILD_DIR=build -DNARVO_PACKAGES=dir -P build_packages.cmake
# cpack writes a list of installed files per component into the build tree; they are put back
# as they were. The lock keeps two ctest runs on one build tree from building at once.
# Without dpkg-deb no package is built; the tests then skip with the reason.
find_program(dpkg_deb dpkg-deb)
if(NOT dpkg_deb)
  file(REMOVE_RECURSE ${NARVO_PACKAGES})
  return()
endif()
file(LOCK ${NARVO_PACKAGES}.lock)
file(GLOB manifests ${NARVO_BUILD_DIR}/install_manifest_*.txt)
set(kept ${CMAKE_CURRENT_BINARY_DIR}/narvo-kept-manifests)
file(REMOVE_RECURSE ${kept} ${NARVO_PACKAGES})
file(MAKE_DIRECTORY ${kept} ${NARVO_PACKAGES})
if(manifests)
  file(COPY ${manifests} DESTINATION ${kept})
endif()
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${NARVO_BUILD_DIR}/CPackConfig.cmake
                        -B ${NARVO_PACKAGES}
                WORKING_DIRECTORY ${NARVO_PACKAGES} RESULT_VARIABLE status)
file(GLOB written ${NARVO_BUILD_DIR}/install_manifest_*.txt)
if(written)
  file(REMOVE ${written})
endif()
file(GLOB manifests ${kept}/*.txt)
if(manifests)
  file(COPY ${manifests} DESTINATION ${NARVO_BUILD_DIR})
endif()
file(REMOVE_RECURSE ${kept})
file(LOCK ${NARVO_PACKAGES}.lock RELEASE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${status}")
endif()
