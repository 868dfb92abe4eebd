find_package(Qt6 REQUIRED COMPONENTS Test)

add_executable(jpeg_writer_tests jpeg_writer_test.cpp)
target_link_libraries(jpeg_writer_tests PRIVATE quenfold_jpeg PkgConfig::TURBOJPEG GTest::gtest_main
  quenfold_warnings)
gtest_discover_tests(jpeg_writer_tests DISCOVERY_MODE PRE_TEST)

add_executable(qt_layer_tests qt_layer_test.cpp)
target_link_libraries(qt_layer_tests PRIVATE quenfold_qt Qt6::Test GTest::gtest quenfold_warnings)
# One process: the tests share the application and its windows.
add_test(NAME qt_layer_tests COMMAND qt_layer_tests)
set_tests_properties(qt_layer_tests PROPERTIES RESOURCE_LOCK xserver
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

add_executable(x_close_window tools/x_close_window.cpp)
target_link_libraries(x_close_window PRIVATE PkgConfig::XCB quenfold_warnings)

# The real program, copied into folders of its own, driven like a user would.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME program_tests COMMAND Python3::Interpreter -m unittest -v program_test
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(program_tests PROPERTIES RESOURCE_LOCK xserver TIMEOUT 300
  ENVIRONMENT "QUENFOLD_PROGRAM=$<TARGET_FILE:Quenfold>;QUENFOLD_X_CLOSE=$<TARGET_FILE:x_close_window>")
