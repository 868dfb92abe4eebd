# The Windows program: Win32 + GDI+, cross-built with mingw-w64 into one
# statically linked Quenfold.exe (no DLL of the toolchain beside it).
enable_language(RC)

set(QUENFOLD_WIN32_DEFINITIONS UNICODE _UNICODE _WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX
  WIN32_LEAN_AND_MEAN)

# The icon as raw resources with chosen ids: the image (type 3, id 30001) is
# the .ico's one entry as stored; the group (type 14, the id the code loads,
# QUENFOLD_ICON_ID of resource.h) points at it.
function(quenfold_icon_rc ico out)
  file(READ "${ico}" hex HEX)
  string(SUBSTRING "${hex}" 8 4 count_hex)  # ICONDIR count, little endian
  if(NOT count_hex STREQUAL "0100")
    message(FATAL_ERROR "${ico}: one image expected")
  endif()
  string(SUBSTRING "${hex}" 12 24 entry)   # the 16-byte ICONDIRENTRY minus its offset
  string(SUBSTRING "${hex}" 36 8 offset_le)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" offset_be "${offset_le}")
  math(EXPR offset "0x${offset_be}")
  string(SUBSTRING "${entry}" 16 8 size_le)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" size_be "${size_le}")
  math(EXPR size "0x${size_be}")
  math(EXPR start "${offset} * 2")
  math(EXPR length "${size} * 2")
  string(SUBSTRING "${hex}" ${start} ${length} image)
  # Little-endian 16-bit words, the unit of a raw resource block.
  string(REGEX REPLACE "(..)(..)" "0x\\2\\1," words "${image}")
  string(REGEX REPLACE "((0x....,){16})" "\\1\n" words "${words}")
  string(REGEX REPLACE ",\n?$" "" words "${words}")
  # GRPICONDIR (reserved 0, type 1, count 1) and its entry: the .ico's entry
  # with the image id in place of the file offset.
  string(REGEX REPLACE "(..)(..)" "0x\\2\\1," entry_words "${entry}")
  file(WRITE "${out}.tmp"
    "// Generated from ${ico} by the build.\n"
    "30001 3\nBEGIN\n${words}\nEND\n\n"
    "QUENFOLD_ICON_ID 14\nBEGIN\n0x0000, 0x0001, 0x0001, ${entry_words} 30001\nEND\n")
  file(COPY_FILE "${out}.tmp" "${out}" ONLY_IF_DIFFERENT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ico}")
endfunction()

set(QUENFOLD_GENERATED ${CMAKE_BINARY_DIR}/generated)
quenfold_icon_rc(${CMAKE_SOURCE_DIR}/resources/quenfold.ico ${QUENFOLD_GENERATED}/quenfold_icon.rc)

# Libraries and functions found at run time, from the system folder only.
add_library(quenfold_win32_system STATIC src/platform/win32/win32_system_library.cpp)
target_compile_definitions(quenfold_win32_system PUBLIC ${QUENFOLD_WIN32_DEFINITIONS})
target_include_directories(quenfold_win32_system PUBLIC src)
target_link_libraries(quenfold_win32_system PRIVATE quenfold_warnings)

add_library(quenfold_jpeg STATIC src/platform/win32/win32_jpeg_writer.cpp)
target_compile_definitions(quenfold_jpeg PRIVATE ${QUENFOLD_WIN32_DEFINITIONS})
target_link_libraries(quenfold_jpeg PUBLIC quenfold_core
  PRIVATE quenfold_win32_system quenfold_warnings)

set(QUENFOLD_WIN32_SOURCES
  src/platform/win32/win32_bitmap.cpp
  src/platform/win32/win32_clipboard.cpp
  src/platform/win32/win32_design_picture.cpp
  src/platform/win32/win32_desktop.cpp
  src/platform/win32/win32_screen.cpp
  src/platform/win32/win32_windows.cpp
)
add_library(quenfold_win32 STATIC ${QUENFOLD_WIN32_SOURCES})
target_compile_definitions(quenfold_win32 PUBLIC ${QUENFOLD_WIN32_DEFINITIONS})
target_link_libraries(quenfold_win32 PUBLIC quenfold_core quenfold_jpeg quenfold_win32_system
  user32 gdi32 advapi32 PRIVATE quenfold_warnings)

set(QUENFOLD_STATIC_LINK -static -static-libgcc -static-libstdc++)

# The program: `target` linked with the layer `layer`, with the resources.
function(quenfold_program target layer)
  add_executable(${target} WIN32 ${CMAKE_SOURCE_DIR}/src/platform/win32/win32_main.cpp
    ${CMAKE_SOURCE_DIR}/resources/quenfold.rc)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src
    ${CMAKE_SOURCE_DIR}/resources ${QUENFOLD_GENERATED})
  target_link_libraries(${target} PRIVATE ${layer} quenfold_warnings)
  target_link_options(${target} PRIVATE -municode -s ${QUENFOLD_STATIC_LINK})
  set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/quenfold.rc PROPERTIES
    OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/src/base/version.h;${CMAKE_SOURCE_DIR}/src/platform/win32/resource.h;${CMAKE_SOURCE_DIR}/resources/app.manifest;${CMAKE_SOURCE_DIR}/resources/design_picture.jpg;${QUENFOLD_GENERATED}/quenfold_icon.rc")
endfunction()

quenfold_program(Quenfold quenfold_win32)
set_target_properties(Quenfold PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# What a user downloads: the exe alone in one zip per processor, named with
# the version the exe shows, in dist/ (made by every build of the program).
set(QUENFOLD_DIST_ZIP
  ${QUENFOLD_DIST_DIR}/Quenfold-${QUENFOLD_VERSION_TEXT}-${CMAKE_SYSTEM_PROCESSOR}.zip)
add_custom_command(OUTPUT ${QUENFOLD_DIST_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUENFOLD_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${QUENFOLD_DIST_ZIP} --format=zip Quenfold.exe
  COMMAND ${CMAKE_COMMAND} -DQUENFOLD_DIST_DIR=${QUENFOLD_DIST_DIR}
    -DQUENFOLD_VERSION_TEXT=${QUENFOLD_VERSION_TEXT} -P ${CMAKE_SOURCE_DIR}/cmake/dist_sums.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS Quenfold
  COMMENT "dist/Quenfold-${QUENFOLD_VERSION_TEXT}-${CMAKE_SYSTEM_PROCESSOR}.zip")
add_custom_target(quenfold_dist ALL DEPENDS ${QUENFOLD_DIST_ZIP})
