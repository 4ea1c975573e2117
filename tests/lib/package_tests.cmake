# The installed tree and the two ways a new user builds against it. Sanitized
# builds leave it out: programs built without the sanitizer cannot load a
# sanitized library.
if(NOT VYN_SANITIZE AND NOT VYN_FUZZ)
  string(TOLOWER "${CMAKE_BUILD_TYPE}" vyn_config_lower)
  add_test(NAME lib.install_and_consume
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/install_check -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
                   -DCONFIG=${vyn_config_lower} -DCC=${CMAKE_C_COMPILER} -DGENERATOR=${CMAKE_GENERATOR}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/lib/install_check.cmake)
  set_tests_properties(lib.install_and_consume PROPERTIES LABELS api TIMEOUT 300)
endif()
