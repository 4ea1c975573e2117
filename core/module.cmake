target_link_libraries(${target} PUBLIC speexdsp)
