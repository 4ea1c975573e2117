# The C interface as a whole. Both programs load libvyn.so at run time and link
# nothing of the library.

# The export audit: types, the dynamic symbol table, family counts, null handles.
add_executable(lib_export_audit ${CMAKE_CURRENT_SOURCE_DIR}/lib/export_audit_test.cpp)
target_include_directories(lib_export_audit PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(lib_export_audit PRIVATE -Wall -Wextra -Werror -pedantic)
target_compile_definitions(lib_export_audit PRIVATE VYN_LIBRARY="$<TARGET_FILE:vyn>" VYN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(lib_export_audit PRIVATE GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS})
add_dependencies(lib_export_audit vyn)
add_test(NAME lib.exports_only_c_interface COMMAND lib_export_audit --gtest_filter=ExportAudit.DynamicSymbols*)
add_test(NAME lib.export_audit COMMAND lib_export_audit --gtest_filter=-ExportAudit.DynamicSymbols*)
set_tests_properties(lib.exports_only_c_interface lib.export_audit PROPERTIES LABELS api)

# The function table from strict C, eight threads calling the loaders at once.
add_executable(lib_table_loader ${CMAKE_CURRENT_SOURCE_DIR}/lib/table_loader.c)
target_include_directories(lib_table_loader PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(lib_table_loader PRIVATE VYN_LIBRARY="$<TARGET_FILE:vyn>")
set_target_properties(lib_table_loader PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
target_compile_options(lib_table_loader PRIVATE -Wall -Wextra -Werror -pedantic)
target_link_libraries(lib_table_loader PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(lib_table_loader vyn)
add_test(NAME lib.table_loader COMMAND lib_table_loader)
set_tests_properties(lib.table_loader PROPERTIES LABELS api)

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
