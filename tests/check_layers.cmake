# Proves the layering by scanning the quoted includes of every source file, layer by layer from
# the bottom: the shared types (common) include only themselves and the public header; the
# codecs (header, spack, pack, records) include nothing of the library or the program; the
# library (lib) nothing of the program; the reports (reports) nothing of the driver, so that
# they format from the codecs' and their own structs and leave the printing to it; the driver
# (driver), at the top, only the layers of src, the public header and the build's settings, and
# the codecs only through the library's coding core.
# The platform layer (platform) is the system half of the driver: its implementations see the
# run record and the run's file interface of the driver, but nothing else of it or of the
# reports; the driver and the reports include no system header, so that they reach the system
# through the platform layer only. Every directory of src must be one of these layers, and the
# public headers include nothing of src. Run as: cmake -DNARVO_SOURCE_DIR=... -P this file.
cmake_policy(SET CMP0057 NEW)
set(problems "")

# Every quoted include of the directory must match allowed and must not match forbidden.
function(check_directory directory allowed forbidden)
  file(GLOB_RECURSE files ${NARVO_SOURCE_DIR}/${directory}/*.h ${NARVO_SOURCE_DIR}/${directory}/*.cpp)
  if(NOT files)
    set(problems "${problems}\n  ${directory}: no source files found" PARENT_SCOPE)
    return()
  endif()
  foreach(file ${files})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
      if(NOT included MATCHES "${allowed}" OR included MATCHES "${forbidden}")
        file(RELATIVE_PATH name ${NARVO_SOURCE_DIR} ${file})
        set(problems "${problems}\n  ${name} includes \"${included}\"")
      endif()
    endforeach()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

# No system header in the directory.
function(check_no_system_headers directory)
  file(GLOB_RECURSE files ${NARVO_SOURCE_DIR}/${directory}/*.h ${NARVO_SOURCE_DIR}/${directory}/*.cpp)
  foreach(file ${files})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*<")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*" "\\1" included "${line}")
      if(included MATCHES "^(sys/.*|linux/.*|unistd|fcntl|signal|pthread|dirent|windows|io|direct)\\.h$")
        file(RELATIVE_PATH name ${NARVO_SOURCE_DIR} ${file})
        set(problems "${problems}\n  ${name} includes the system header <${included}>")
      endif()
    endforeach()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

set(program_layers "^(driver|reports|platform)/")
check_directory(src/common "^(common|narvo)/" "^$")
foreach(codec header spack pack records)
  check_directory(src/${codec} "." "${program_layers}|^lib/")
endforeach()
check_directory(src/lib "." "${program_layers}")
check_directory(src/platform
  "^((common|header|platform|narvo)/|driver/(files|run_options|background_sync)\\.h$)"
  "^$")
check_directory(src/reports "^(common|header|records|reports|platform|narvo)/" "^$")
check_directory(src/driver
  "^((common|header|records|lib|reports|platform|driver|narvo)/|settings\\.h$)"
  "^$")
check_no_system_headers(src/driver)
check_no_system_headers(src/reports)
check_directory(include/narvo "^narvo/" "^$")

# A directory of src that is no layer above would escape every rule.
set(layers common header spack pack records lib reports platform driver)
file(GLOB entries RELATIVE ${NARVO_SOURCE_DIR}/src ${NARVO_SOURCE_DIR}/src/*)
foreach(entry ${entries})
  if(IS_DIRECTORY ${NARVO_SOURCE_DIR}/src/${entry} AND NOT entry IN_LIST layers)
    set(problems "${problems}\n  src/${entry} is in no layer")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "Includes across the layers:${problems}")
endif()
message(STATUS "Layering holds")
