# Installs the build into a fresh prefix as a new user would, checks the files
# against the manifest, then builds and runs two programs against the installed
# tree: one with pkg-config and the C compiler, one with find_package(vyn).
# Arguments: BUILD_DIR SOURCE_DIR WORK LIBDIR CONFIG CC GENERATOR
cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

function(run_checked out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE e)
  if(NOT rc EQUAL 0)
    string(JOIN " " cmd ${ARGN})
    fail("failed (${rc}): ${cmd}\n${o}${e}")
  endif()
  set(${out} "${o}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run_checked(ignored ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The installed tree, links shown with their targets, against the manifest.
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
set(have "")
foreach(f IN LISTS found)
  if(IS_SYMLINK ${prefix}/${f})
    file(READ_SYMLINK ${prefix}/${f} to)
    list(APPEND have "${f} -> ${to}")
  else()
    list(APPEND have "${f}")
  endif()
endforeach()
file(STRINGS ${SOURCE_DIR}/tests/lib/install_manifest.txt lines REGEX "^[^#]")
set(want "")
foreach(l IN LISTS lines)
  string(REPLACE "@LIBDIR@" "${LIBDIR}" l "${l}")
  string(REPLACE "@CONFIG@" "${CONFIG}" l "${l}")
  list(APPEND want "${l}")
endforeach()
list(SORT have)
list(SORT want)
if(NOT have STREQUAL want)
  set(extra ${have})
  list(REMOVE_ITEM extra ${want})
  set(absent ${want})
  list(REMOVE_ITEM absent ${have})
  fail("installed files differ from the manifest\n  not expected: ${extra}\n  missing: ${absent}")
endif()

run_checked(dyn readelf -d ${prefix}/${LIBDIR}/libvyn.so.6.3.0.2)
if(NOT dyn MATCHES "\\(SONAME\\)[^\n]*\\[libvyn\\.so\\.6\\]")
  fail("the library's SONAME is not libvyn.so.6:\n${dyn}")
endif()
if(dyn MATCHES "\\((RPATH|RUNPATH)\\)")
  fail("the installed library keeps a run path of the build tree:\n${dyn}")
endif()

# The installed tools start from the prefix alone (no library path) and say
# what they are.
foreach(tool vyn_discovery_server vyn_test_sender)
  run_checked(out ${prefix}/bin/${tool} --help)
  if(NOT out MATCHES "^usage: ${tool} ")
    fail("${tool} --help printed no usage line:\n${out}")
  endif()
endforeach()

# A program's output must show the version text, a library loaded from the prefix
# and the table's last slot.
function(check_output what text)
  if(NOT text MATCHES "version: VYN SDK [^\n]* 6\\.3\\.0\\.2\n")
    fail("${what}: no version text in\n${text}")
  endif()
  if(NOT text MATCHES "library: ${prefix}/${LIBDIR}/libvyn\\.so")
    fail("${what}: not run against the installed library:\n${text}")
  endif()
  if(NOT text MATCHES "slot 133: VYNlib_send_listener_wait_for_senders\n")
    fail("${what}: did not reach slot 133 of the table:\n${text}")
  endif()
endfunction()

# pkg-config, as `cc $(pkg-config --cflags --libs vyn)`.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run_checked(modversion pkg-config --modversion vyn)
string(STRIP "${modversion}" modversion)
if(NOT modversion STREQUAL "6.3.0.2")
  fail("pkg-config reports version '${modversion}'")
endif()
run_checked(flags pkg-config --cflags --libs vyn)
string(STRIP "${flags}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run_checked(ignored ${CC} -std=c11 -Wall -Wextra -Werror -o ${WORK}/pc_consumer
            ${SOURCE_DIR}/tests/lib/consumer/consumer.c ${flags})
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
run_checked(out ${WORK}/pc_consumer)
check_output("pkg-config program" "${out}")
unset(ENV{LD_LIBRARY_PATH})

# find_package(vyn 6.3 REQUIRED) and vyn::vyn; the build tree's run path leads
# to the installed library, so no library path is set.
run_checked(ignored ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/lib/consumer -B ${WORK}/cmake_consumer
            -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${CC})
run_checked(ignored ${CMAKE_COMMAND} --build ${WORK}/cmake_consumer)
run_checked(out ${WORK}/cmake_consumer/consumer)
check_output("find_package program" "${out}")

# Same-major compatibility of the package version file.
foreach(case "6.3:TRUE" "6.0:TRUE" "6.3.0.2:TRUE" "6:TRUE" "6.4:FALSE" "5.9:FALSE" "7.0:FALSE")
  string(REPLACE ":" ";" case "${case}")
  list(GET case 0 asked)
  list(GET case 1 expected)
  set(PACKAGE_FIND_VERSION ${asked})
  string(REPLACE "." ";" parts "${asked}")
  list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
  include(${prefix}/${LIBDIR}/cmake/vyn/vynConfigVersion.cmake)
  if(NOT "${PACKAGE_VERSION_COMPATIBLE}" STREQUAL "${expected}")
    fail("version ${asked} asked: compatible is ${PACKAGE_VERSION_COMPATIBLE}, expected ${expected}")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
message(STATUS "installed tree matches the manifest; both consumer programs ran against it")
