# libopus decodes Opus audio; FFmpeg and libx264 are loaded at run time.
target_link_libraries(${target} PUBLIC opus)
