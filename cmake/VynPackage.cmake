# What `cmake --install` puts under the prefix: the shared library with its
# links, the public header and the plug-in header, a pkg-config file and a
# CMake package with the imported target vyn::vyn (tools/ adds the discovery
# server and the test sender). Modules, tests and benchmarks stay behind.
include(CMakePackageConfigHelpers)

set(VYN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vyn)

install(TARGETS vyn EXPORT vynTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/vyn.h ${CMAKE_SOURCE_DIR}/include/vyn_plugin.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT vynTargets NAMESPACE vyn:: FILE vynTargets.cmake DESTINATION ${VYN_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/package/vynConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/vynConfig.cmake
                              INSTALL_DESTINATION ${VYN_CMAKE_DIR})
# One major version is one interface: 6.x takes any request for 6.y with y <= x.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/vynConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/vynConfig.cmake ${CMAKE_BINARY_DIR}/package/vynConfigVersion.cmake
        DESTINATION ${VYN_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so the tree works
# wherever `cmake --install --prefix` put it.
file(RELATIVE_PATH VYN_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VYN_PC_TO_PREFIX "${VYN_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/package/vyn.pc.in ${CMAKE_BINARY_DIR}/package/vyn.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/vyn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
