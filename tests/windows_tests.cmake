# The Windows build's tests, cross-built with the program and run under Wine by
# scripts/test-windows.sh. Included at the top of tests/CMakeLists.txt; does
# nothing in other builds.
if(NOT QUENFOLD_PLATFORM STREQUAL "win32")
  return()
endif()

# GoogleTest from Debian's source package, built with the mingw toolchain. A
# config file in the build tree lets the find_package(GTest) that follows see
# these targets.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
file(WRITE ${CMAKE_BINARY_DIR}/gtest-config/GTestConfig.cmake
  "# GTest::gtest and GTest::gtest_main come from /usr/src/googletest in this build.\n")
set(GTest_DIR ${CMAKE_BINARY_DIR}/gtest-config CACHE PATH "" FORCE)

# Every test program is one exe with nothing to ship beside it.
add_link_options(-static -static-libgcc -static-libstdc++)

# CTest runs each test exe under Wine, in a prefix of this build's own that a
# fixture makes fresh before the tests and stops after them.
set(QUENFOLD_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(QUENFOLD_WINE_RUN bash ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${CMAKE_SYSTEM_PROCESSOR}
  ${QUENFOLD_WINE_PREFIX})
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUENFOLD_WINE_RUN})
# What the host-side fault tests start the driver with: Wine itself, since a
# clock preloaded into the driver must not reach any host program between.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(QUENFOLD_WINE_ENV "QUENFOLD_WINE=/usr/lib/wine/wine64;WINEARCH=win64;WINELOADER=/usr/lib/wine/wine64")
else()
  set(QUENFOLD_WINE_ENV "QUENFOLD_WINE=wine;WINEARCH=win32")
endif()

# The GDI+ writer: its calls and records through the table of loaded functions
# with recording entries, and real files from real screen bitmaps.
add_executable(windows_writer_tests windows/jpeg_writer_gdiplus_test.cpp)
target_compile_definitions(windows_writer_tests PRIVATE ${QUENFOLD_WIN32_DEFINITIONS})
target_link_libraries(windows_writer_tests PRIVATE quenfold_jpeg quenfold_win32_system gdi32 user32
  GTest::gtest_main quenfold_warnings)
# A shot the writer's tests kill while it is written.
add_executable(windows_interrupted_writer windows/interrupted_writer.cpp)
target_compile_definitions(windows_interrupted_writer PRIVATE ${QUENFOLD_WIN32_DEFINITIONS})
target_link_libraries(windows_interrupted_writer PRIVATE quenfold_jpeg quenfold_win32_system gdi32
  quenfold_warnings)
target_link_options(windows_interrupted_writer PRIVATE -municode)
add_dependencies(windows_writer_tests windows_interrupted_writer)

# System libraries from the system folder only, and the table of loaded functions.
add_executable(windows_system_library_tests windows/system_library_test.cpp)
target_link_libraries(windows_system_library_tests PRIVATE quenfold_win32_system GTest::gtest_main
  quenfold_warnings)

# The program built with the layer's test seam (src/platform/win32/win32_screen.cpp):
# a test can make its grab fail or its screen change size. Never shipped.
add_library(quenfold_win32_seam STATIC ${QUENFOLD_WIN32_SOURCES})
list(TRANSFORM QUENFOLD_WIN32_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE seam_sources)
set_target_properties(quenfold_win32_seam PROPERTIES SOURCES "${seam_sources}")
target_compile_definitions(quenfold_win32_seam PUBLIC ${QUENFOLD_WIN32_DEFINITIONS}
  PRIVATE QUENFOLD_TEST_SEAM)
target_link_libraries(quenfold_win32_seam PUBLIC quenfold_core quenfold_jpeg quenfold_win32_system
  user32 gdi32 PRIVATE quenfold_warnings)
quenfold_program(quenfold_seam quenfold_win32_seam)

# Drives Quenfold.exe as a user would, through its windows.
add_executable(windows_gui_test windows/gui_test.cpp)
target_compile_definitions(windows_gui_test PRIVATE ${QUENFOLD_WIN32_DEFINITIONS})
target_link_libraries(windows_gui_test PRIVATE quenfold_core gdi32 user32 advapi32
  quenfold_warnings)
target_link_options(windows_gui_test PRIVATE -municode)
add_dependencies(windows_gui_test Quenfold)

# Watches Quenfold.exe's shots, the clipboard and the keyboard from another
# process (tests/windows/wine_screen_test.py sets the screen up for it).
add_executable(windows_capture_test windows/capture_test.cpp)
target_compile_definitions(windows_capture_test PRIVATE ${QUENFOLD_WIN32_DEFINITIONS})
target_link_libraries(windows_capture_test PRIVATE quenfold_core gdi32 user32 quenfold_warnings)
target_link_options(windows_capture_test PRIVATE -municode)
add_dependencies(windows_capture_test Quenfold quenfold_seam)

# Watches Quenfold.exe through a long run at 1 ms (scripts/soak-windows.sh).
add_executable(windows_soak_probe windows/soak_probe.cpp)
target_compile_definitions(windows_soak_probe PRIVATE ${QUENFOLD_WIN32_DEFINITIONS})
target_link_libraries(windows_soak_probe PRIVATE quenfold_core user32 psapi ntdll quenfold_warnings)
target_link_options(windows_soak_probe PRIVATE -municode)
add_dependencies(windows_soak_probe Quenfold)

# Drive the program for the host-side fault tests (tests/windows/wine_fault_test.py);
# the stub stands in for the file browser there.
add_executable(windows_fault_driver windows/fault_driver.cpp)
target_compile_definitions(windows_fault_driver PRIVATE ${QUENFOLD_WIN32_DEFINITIONS})
target_link_libraries(windows_fault_driver PRIVATE quenfold_core user32 quenfold_warnings)
target_link_options(windows_fault_driver PRIVATE -municode)
add_dependencies(windows_fault_driver Quenfold)
add_executable(windows_explorer_stub WIN32 windows/explorer_stub.cpp)
target_compile_definitions(windows_explorer_stub PRIVATE ${QUENFOLD_WIN32_DEFINITIONS})
target_link_libraries(windows_explorer_stub PRIVATE shell32 quenfold_warnings)
target_link_options(windows_explorer_stub PRIVATE -municode)

# A library that marks where it was loaded, planted beside the program under a
# system library's name by the fault tests.
add_library(windows_planted_library SHARED windows/planted_library.cpp)
target_compile_definitions(windows_planted_library PRIVATE ${QUENFOLD_WIN32_DEFINITIONS})
target_link_libraries(windows_planted_library PRIVATE quenfold_warnings)
set_target_properties(windows_planted_library PROPERTIES PREFIX "" OUTPUT_NAME planted_library)

# --- The tests, for CTest (ctest --preset windows under an X server).

add_test(NAME windows_prefix COMMAND ${QUENFOLD_WINE_RUN} --fresh)
add_test(NAME windows_prefix_stop COMMAND ${QUENFOLD_WINE_RUN} --stop)
set_tests_properties(windows_prefix PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(windows_prefix_stop PROPERTIES FIXTURES_CLEANUP wine)

# The exe's version record, icon, manifest and imports, and its zip in dist/,
# read back on the host.
add_test(NAME windows_resources
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_resources.py
    $<TARGET_FILE:Quenfold> ${CMAKE_SOURCE_DIR}/resources/quenfold.ico
    ${CMAKE_SOURCE_DIR}/src/base/version.h ${CMAKE_SOURCE_DIR}/resources/app.manifest
    ${CMAKE_SYSTEM_PROCESSOR} ${QUENFOLD_DIST_ZIP})
set_tests_properties(windows_resources PROPERTIES LABELS host)

# The Windows name of a host path, as Wine's drive Z: shows it.
function(quenfold_wine_path out path)
  string(REPLACE "/" "\\" windows "${path}")
  set(${out} "Z:${windows}" PARENT_SCOPE)
endfunction()
quenfold_wine_path(QUENFOLD_PROGRAM_WIN ${CMAKE_BINARY_DIR}/Quenfold.exe)
set(QUENFOLD_DRIVE_C ${QUENFOLD_WINE_PREFIX}/drive_c)

add_test(NAME windows_core_tests COMMAND core_tests)
add_test(NAME windows_writer_tests COMMAND windows_writer_tests)
add_test(NAME windows_system_library_tests COMMAND windows_system_library_tests)

# The GUI test drives Quenfold.exe through its windows; its folders include one
# whose images_cam is a link to nowhere, which exists for no file operation.
add_test(NAME windows_gui_folders COMMAND bash -c
  "mkdir -p \"$1/F 错误\" && ln -sfn /nonexistent/quenfold \"$1/F 错误/images_cam\""
  folders "${QUENFOLD_DRIVE_C}/quenfold gui")
set_tests_properties(windows_gui_folders PROPERTIES FIXTURES_REQUIRED wine FIXTURES_SETUP gui)
add_test(NAME windows_gui_test COMMAND windows_gui_test ${QUENFOLD_PROGRAM_WIN} "C:\\quenfold gui")
set_tests_properties(windows_gui_test PROPERTIES FIXTURES_REQUIRED "wine;gui")

# Faults made from the host side while the fault driver runs the program: a
# disk that fills or goes read-only, a clock set back, hostile folder names,
# libraries planted beside the program under system libraries' names.
add_test(NAME windows_faults
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine_fault_test.py)
set_tests_properties(windows_faults PROPERTIES ENVIRONMENT
  "${QUENFOLD_WINE_ENV};QUENFOLD_WIN_BUILD=${CMAKE_BINARY_DIR};WINEPREFIX=${QUENFOLD_WINE_PREFIX};WINEDEBUG=-all;LANG=zh_CN.UTF-8;LC_ALL=zh_CN.UTF-8")

# The shots on two monitors side by side, at 144 and 192 dpi, with the
# clipboard taken over after each, and through the test build's seam a grab
# that fails and a screen that changes size. Last: it stops the prefix's
# server between screens.
add_test(NAME windows_screens
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine_screen_test.py
    ${CMAKE_SYSTEM_PROCESSOR} ${QUENFOLD_WINE_PREFIX} ${CMAKE_BINARY_DIR})

foreach(test windows_core_tests windows_writer_tests windows_system_library_tests windows_gui_test
    windows_faults windows_screens)
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine)
endforeach()
# One Wine desktop, one clipboard: the tests take turns.
set_tests_properties(windows_core_tests windows_writer_tests windows_system_library_tests
  windows_gui_test windows_faults windows_screens PROPERTIES RESOURCE_LOCK wine TIMEOUT 900)
