# Helpers that keep the build files short: every top-level folder is one module,
# its sources found by pattern, so a new file needs no edit here.

set(VYN_ALL_MODULES "" CACHE INTERNAL "")
set(VYN_IS_X86 OFF)
set(VYN_IS_ARM OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
  set(VYN_IS_X86 ON)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64|ARM64")
  set(VYN_IS_ARM ON)
endif()

# Files whose name ends in _sse41, _avx2, _avx512 or _neon hold vector paths: they are
# compiled with that instruction set and only on processors that have it. The
# code that calls them picks them at run time from the processor's features.
function(vyn_filter_vector_sources out)
  set(result "")
  foreach(f IN LISTS ARGN)
    if(f MATCHES "_sse41\\.(c|cpp)$")
      if(VYN_IS_X86)
        set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "-msse4.1;-mssse3")
        list(APPEND result ${f})
      endif()
    elseif(f MATCHES "_avx2\\.(c|cpp)$")
      if(VYN_IS_X86)
        set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma;-mbmi;-mbmi2;-mlzcnt;-mf16c")
        list(APPEND result ${f})
      endif()
    elseif(f MATCHES "_avx512\\.(c|cpp)$")
      if(VYN_IS_X86)
        set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS
          "-mavx512f;-mavx512bw;-mavx512dq;-mavx512vl;-mavx512vbmi;-mavx512vbmi2;-mavx2;-mfma;-mbmi;-mbmi2;-mlzcnt;-mf16c")
        list(APPEND result ${f})
      endif()
    elseif(f MATCHES "_neon\\.(c|cpp)$")
      if(VYN_IS_ARM)
        list(APPEND result ${f})
      endif()
    else()
      list(APPEND result ${f})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(vyn_add_module name)
  cmake_parse_arguments(M "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${name}/*.cpp ${CMAKE_SOURCE_DIR}/${name}/*.c)
  vyn_filter_vector_sources(srcs ${srcs})
  set(target vyn_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
    target_compile_definitions(${target} PUBLIC VYN_BUILDING_LIBRARY=1)
    foreach(d IN LISTS M_DEPENDS)
      if(TARGET vyn_${d})
        target_link_libraries(${target} PUBLIC vyn_${d})
      endif()
    endforeach()
    target_link_libraries(${target} PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
    # A module may add its own link needs in <module>/module.cmake.
    if(EXISTS ${CMAKE_SOURCE_DIR}/${name}/module.cmake)
      include(${CMAKE_SOURCE_DIR}/${name}/module.cmake)
    endif()
    set(VYN_ALL_MODULES ${VYN_ALL_MODULES} ${target} CACHE INTERNAL "")
  else()
    # An empty module still has a target so that dependents link to it.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
    target_compile_definitions(${target} INTERFACE VYN_BUILDING_LIBRARY=1)
    foreach(d IN LISTS M_DEPENDS)
      target_link_libraries(${target} INTERFACE vyn_${d})
    endforeach()
  endif()
endfunction()

function(vyn_add_shared_library)
  add_library(vyn SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  # Every object of every module goes in, then the modules once more, plainly,
  # so that their own link needs (threads, codec libraries) follow.
  set(whole "")
  foreach(m IN LISTS VYN_ALL_MODULES)
    list(APPEND whole $<TARGET_FILE:${m}>)
    add_dependencies(vyn ${m})
  endforeach()
  target_link_libraries(vyn PRIVATE -Wl,--whole-archive ${whole} -Wl,--no-whole-archive ${VYN_ALL_MODULES})
  target_include_directories(vyn PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                                        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_options(vyn PRIVATE -Wl,--no-undefined -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/exports.map)
  # Never unloaded: threads an application leaves running, and the
  # process-wide pools and tables they use, live until the process ends, so a
  # dlclose must not take the code and data from under them.
  target_link_options(vyn PRIVATE -Wl,-z,nodelete)
  set_target_properties(vyn PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/exports.map)
  # libvyn.so.6.3.0.2, with libvyn.so.6 (the SONAME) and libvyn.so beside it.
  set_target_properties(vyn PROPERTIES OUTPUT_NAME vyn VERSION ${PROJECT_VERSION}
                        SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()

# One test program per file tests/<module>/<name>_test.cpp, labelled with the module.
function(vyn_add_tests_of module)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${module}/*_test.cpp)
  vyn_filter_vector_sources(tests ${tests})
  # The shared test helpers are compiled once for every program; each program
  # links their objects, so an unused helper costs a link, not a compile.
  if(NOT TARGET vyn_test_support)
    file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
    add_library(vyn_test_support OBJECT ${helpers})
    target_link_libraries(vyn_test_support PRIVATE ${VYN_ALL_MODULES} GTest::gtest GTest::gmock)
    target_include_directories(vyn_test_support PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(vyn_test_support PRIVATE
      VYN_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
      VYN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  endif()
  foreach(t IN LISTS tests)
    get_filename_component(base ${t} NAME_WE)
    set(exe ${module}_${base})
    add_executable(${exe} ${t} $<TARGET_OBJECTS:vyn_test_support>)
    target_link_libraries(${exe} PRIVATE vyn_${module} GTest::gtest GTest::gtest_main GTest::gmock)
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(${exe} PRIVATE
      VYN_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
      VYN_BINARY_DIR="${CMAKE_BINARY_DIR}")
    add_test(NAME ${module}.${base} COMMAND ${exe})
    set_tests_properties(${module}.${base} PROPERTIES LABELS ${module} TIMEOUT 600)
  endforeach()
endfunction()
