# Installs the library components of a build tree into a scratch prefix inside it, then builds the
# two consumers against that tree and runs them: once through the CMake package and once
# through pkg-config. Run as: cmake -DNARVO_BUILD_DIR=... -DNARVO_SOURCE_DIR=...
# -DNARVO_CXX=... -P this file.
set(work ${NARVO_BUILD_DIR}/consumer-test)
set(prefix ${work}/prefix)
set(fixtures ${NARVO_SOURCE_DIR}/tests/fixtures)
set(consumer ${NARVO_SOURCE_DIR}/tests/consumer)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

# The shared library (component lib) and what building against it needs (component dev).
run(${CMAKE_COMMAND} --install ${NARVO_BUILD_DIR} --prefix ${prefix} --component lib)
run(${CMAKE_COMMAND} --install ${NARVO_BUILD_DIR} --prefix ${prefix} --component dev)

# A library built with the sanitizers needs their run-time in the programs that link it.
set(link_flags "")
if(NARVO_SANITIZE)
  set(link_flags -fsanitize=address,undefined)
endif()

# Through the CMake package.
run(${CMAKE_COMMAND} -S ${consumer} -B ${work}/cmake-build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${NARVO_CXX} -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}")
run(${CMAKE_COMMAND} --build ${work}/cmake-build)
run(${work}/cmake-build/consumer_cpp ${fixtures})
run(${work}/cmake-build/consumer_c ${fixtures})

# Through pkg-config, with the shared library; the public headers compile without warnings as
# C++17 and C99.
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
find_program(C_COMPILER NAMES cc gcc REQUIRED)
file(GLOB_RECURSE pc_files ${prefix}/*/narvo.pc)
list(LENGTH pc_files found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "narvo.pc not installed once: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs narvo OUTPUT_VARIABLE flags
                RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know narvo")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${NARVO_CXX} -std=c++17 -Wall -Wextra -Wpedantic -Werror ${consumer}/consumer.cpp ${flags} ${link_flags} -o ${work}/pc_consumer_cpp)
run(${C_COMPILER} -std=c99 -Wall -Wextra -Wpedantic -Werror ${consumer}/consumer.c ${flags} ${link_flags} -o ${work}/pc_consumer_c)
execute_process(COMMAND ${PKG_CONFIG} --variable=libdir narvo OUTPUT_VARIABLE libdir
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(ENV{LD_LIBRARY_PATH} ${libdir})
run(${work}/pc_consumer_cpp ${fixtures})
run(${work}/pc_consumer_c ${fixtures})
