# The QUIC layer runs on Debian's ngtcp2 (libngtcp2-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(VYN_NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2)
target_link_libraries(vyn_platform PUBLIC PkgConfig::VYN_NGTCP2)
