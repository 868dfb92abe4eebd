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

# The GDI+ writer: its calls and records through a recording table, and real
# files from real screen bitmaps.
add_executable(windows_writer_tests windows/jpeg_writer_gdiplus_test.cpp)
target_compile_definitions(windows_writer_tests PRIVATE ${QUENFOLD_WIN32_DEFINITIONS})
target_link_libraries(windows_writer_tests PRIVATE quenfold_jpeg gdi32 user32 GTest::gtest_main
  quenfold_warnings)
# A shot the writer's tests kill while it is written.
add_executable(windows_interrupted_writer windows/interrupted_writer.cpp)
target_compile_definitions(windows_interrupted_writer PRIVATE ${QUENFOLD_WIN32_DEFINITIONS})
target_link_libraries(windows_interrupted_writer PRIVATE quenfold_jpeg gdi32 quenfold_warnings)
target_link_options(windows_interrupted_writer PRIVATE -municode)
add_dependencies(windows_writer_tests windows_interrupted_writer)

# System libraries from the system folder only.
add_executable(windows_system_library_tests windows/system_library_test.cpp)
target_link_libraries(windows_system_library_tests PRIVATE quenfold_win32_system GTest::gtest_main
  quenfold_warnings)

# Drives Quenfold.exe as a user would, through its windows.
add_executable(windows_gui_test windows/gui_test.cpp)
target_compile_definitions(windows_gui_test PRIVATE ${QUENFOLD_WIN32_DEFINITIONS})
target_link_libraries(windows_gui_test PRIVATE quenfold_core gdi32 user32 quenfold_warnings)
target_link_options(windows_gui_test PRIVATE -municode)
add_dependencies(windows_gui_test Quenfold)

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
