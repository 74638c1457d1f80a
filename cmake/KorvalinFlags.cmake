# Warnings and floating-point settings for the project's own code. JUCE's module sources are
# compiled inside the same targets, so the warnings go on our source files only.
set(KORVALIN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)

# Gives the project's own source files their warnings. One contraction setting everywhere:
# fused multiply-adds only where a kernel asks for them explicitly.
function(korvalin_own_sources)
    set_property(SOURCE ${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        APPEND PROPERTY COMPILE_OPTIONS ${KORVALIN_WARNINGS} -ffp-contract=off)
endfunction()

# Debian's JUCE leaves out its bundled codecs and image libraries and uses the system's.
function(korvalin_link_system_codecs target)
    if(NOT TARGET PkgConfig::KORVALIN_CODECS)
        find_package(PkgConfig REQUIRED)
        pkg_check_modules(KORVALIN_CODECS REQUIRED IMPORTED_TARGET GLOBAL
            flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)
    endif()
    target_link_libraries(${target} PUBLIC PkgConfig::KORVALIN_CODECS)
endfunction()

# A GoogleTest binary of the project's own code, registered with CTest; in the sanitizer builds its tests'
# names start with KORVALIN_TEST_PREFIX. Sources may include from tests/ ("support/...").
function(korvalin_add_gtest target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    korvalin_own_sources(${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
    gtest_discover_tests(${target} TEST_PREFIX "${KORVALIN_TEST_PREFIX}" DISCOVERY_TIMEOUT 60)
endfunction()

if(KORVALIN_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(KORVALIN_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT KORVALIN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KORVALIN_SANITIZE must be empty, 'address' or 'thread'")
endif()
