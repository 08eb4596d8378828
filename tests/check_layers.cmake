# Proves the layering by scanning the quoted includes of every source file: the shared types
# (common) include only themselves and the public header; the codecs (header, spack, pack,
# records) and the library's interface (lib) include nothing of the program (driver, reports);
# the public headers include nothing of src; the platform layer (platform) includes only
# itself, and the driver and the reports reach the system only through it (they include no
# system header). Run as: cmake -DNARVO_SOURCE_DIR=... -P this file.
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

# No system header in the directory: its only route to the system is the platform layer.
function(check_no_system_headers directory)
  file(GLOB_RECURSE files ${NARVO_SOURCE_DIR}/${directory}/*.h ${NARVO_SOURCE_DIR}/${directory}/*.cpp)
  foreach(file ${files})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*<")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*" "\\1" included "${line}")
      if(included MATCHES "^(sys/.*|unistd|fcntl|signal|pthread|dirent|windows|io|direct)\\.h$")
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
check_directory(src/platform "^platform/" "^$")
check_no_system_headers(src/driver)
check_no_system_headers(src/reports)
check_directory(include/narvo "^narvo/" "^$")

if(problems)
  message(FATAL_ERROR "Includes across the layers:${problems}")
endif()
message(STATUS "Layering holds")
