# The video decode layer answers from the codecs' parameter set readers and
# runs the run-time loaded FFmpeg: the two modules lean on each other, so the
# linker is given the circle of archives a few times over.
target_link_libraries(${target} PUBLIC vyn_codecs)
set_property(TARGET ${target} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)

# The QUIC layer runs on Debian's ngtcp2 (libngtcp2-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(VYN_NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2)
target_link_libraries(${target} PUBLIC PkgConfig::VYN_NGTCP2)
