find_package(Qt6 REQUIRED COMPONENTS Test DBus)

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

# The canvas the Wayland routes put their monitors' frames together on.
add_executable(screen_canvas_tests screen_canvas_test.cpp)
target_link_libraries(screen_canvas_tests PRIVATE quenfold_qt GTest::gtest_main quenfold_warnings)
gtest_discover_tests(screen_canvas_tests DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

# A test's main for tests of parts that answer from the toolkit's event loop
# (D-Bus signals, PipeWire's loop through a socket notifier).
add_library(qt_event_loop_main STATIC qt_event_loop_main.cpp)
target_link_libraries(qt_event_loop_main PUBLIC Qt6::Core GTest::gtest PRIVATE quenfold_warnings)

# The clipboard's stored PNG, read back by the toolkit's PNG reader.
add_executable(plain_png_tests plain_png_test.cpp)
target_link_libraries(plain_png_tests PRIVATE quenfold_qt GTest::gtest_main quenfold_warnings)
gtest_discover_tests(plain_png_tests DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

# The ScreenCast restore token's file, on real files.
add_executable(screencast_token_tests screencast_token_test.cpp)
target_link_libraries(screencast_token_tests PRIVATE quenfold_qt GTest::gtest_main quenfold_warnings)
gtest_discover_tests(screencast_token_tests DISCOVERY_MODE PRE_TEST)

# The id the desktop portal knows the program by.
add_executable(portal_identity_tests portal_identity_test.cpp)
target_link_libraries(portal_identity_tests PRIVATE quenfold_qt Qt6::DBus GTest::gtest_main
  quenfold_warnings)
gtest_discover_tests(portal_identity_tests DISCOVERY_MODE PRE_TEST)

add_executable(x_close_window tools/x_close_window.cpp)
target_link_libraries(x_close_window PRIVATE PkgConfig::XCB quenfold_warnings)

# The real program, copied into folders of its own, driven like a user would.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME program_tests COMMAND Python3::Interpreter -m unittest -v program_test
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(program_tests PROPERTIES RESOURCE_LOCK xserver TIMEOUT 300
  ENVIRONMENT "QUENFOLD_PROGRAM=$<TARGET_FILE:Quenfold>;QUENFOLD_X_CLOSE=$<TARGET_FILE:x_close_window>;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

# --- Reliability: faults, bad input and long runs.

pkg_check_modules(XCB_XFIXES REQUIRED IMPORTED_TARGET xcb xcb-xfixes)
add_executable(x_clipboard_taker tools/x_clipboard_taker.cpp)
target_link_libraries(x_clipboard_taker PRIVATE PkgConfig::XCB_XFIXES quenfold_warnings)

# The field rules fuzz target needs clang's libFuzzer, so it is a build of its own.
# clang++ is the release's clang (Debian's clang package), whose runtime
# install-deps.sh installs.
find_program(QUENFOLD_CLANGXX NAMES clang++)
if(QUENFOLD_CLANGXX)
  include(ExternalProject)
  ExternalProject_Add(field_rules_fuzz_build
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz
    BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/fuzz
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${QUENFOLD_CLANGXX} -DCMAKE_BUILD_TYPE=Debug
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/fuzz/field_rules_fuzz)
  add_test(NAME field_rules_fuzz
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run.sh
      ${CMAKE_CURRENT_BINARY_DIR}/fuzz/field_rules_fuzz short)
  set_tests_properties(field_rules_fuzz PROPERTIES TIMEOUT 300)
else()
  message(WARNING "no clang++: the field rules fuzz target is not built (apt-get install clang)")
endif()

# Faults and bad input met by the real program: a folder gone read-only, a full
# disk, a busy clipboard, a clock set back, hostile folder names and field
# texts. Mounts need root; without it those cases skip.
add_test(NAME fault_tests COMMAND Python3::Interpreter -m unittest -v fault_test
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(fault_tests PROPERTIES RESOURCE_LOCK xserver TIMEOUT 600
  ENVIRONMENT "QUENFOLD_PROGRAM=$<TARGET_FILE:Quenfold>;QUENFOLD_X_CLOSE=$<TARGET_FILE:x_close_window>;QUENFOLD_X_CLIPBOARD_TAKER=$<TARGET_FILE:x_clipboard_taker>;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

# The session's lock as the desktops announce it on D-Bus, stood in by
# python-dbusmock on buses of the test's own. The stand-ins are Debian's
# Python package, for Debian's own interpreter (one found first on the PATH,
# such as pyenv's, has not got them).
find_program(QUENFOLD_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_test(NAME lock_tests COMMAND ${QUENFOLD_DEBIAN_PYTHON} -m unittest -v lock_test
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(lock_tests PROPERTIES RESOURCE_LOCK xserver TIMEOUT 600
  ENVIRONMENT "QUENFOLD_PROGRAM=$<TARGET_FILE:Quenfold>;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

# --- Wayland: the real program in headless sway sessions (scripts/with-sway.sh),
# natively and on Xwayland, with a window of known colours to find in its shots.
# Debian's Python, whose gi module drives the program on Xwayland through its
# accessibility tree.

# The wlr-screencopy source on its own; its last test ends the session's sway.
add_executable(wlr_source_tests wlr_source_test.cpp)
target_link_libraries(wlr_source_tests PRIVATE quenfold_qt GTest::gtest_main quenfold_warnings)
add_test(NAME wlr_source_tests
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/with-sway.sh $<TARGET_FILE:wlr_source_tests>
    --gtest_filter=-WlrSourceLabwc.*)
# On labwc with wlr-screencopy withheld; skipped where there is no labwc 0.20.
add_test(NAME wlr_source_labwc_tests
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/with-labwc.sh $<TARGET_FILE:wlr_source_tests>
    --gtest_filter=WlrSourceLabwc.*)
set_tests_properties(wlr_source_tests wlr_source_labwc_tests PROPERTIES TIMEOUT 120
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
set_tests_properties(wlr_source_labwc_tests PROPERTIES SKIP_RETURN_CODE 77)

add_executable(pattern_window tools/pattern_window.cpp)
target_link_libraries(pattern_window PRIVATE Qt6::Widgets quenfold_warnings)
set(QUENFOLD_WAYLAND_TEST_ENV
  "QUENFOLD_PROGRAM=$<TARGET_FILE:Quenfold>;QUENFOLD_PATTERN=$<TARGET_FILE:pattern_window>;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
foreach(session native xwayland)
  set(flags)
  if(session STREQUAL "xwayland")
    set(flags --xwayland)
  endif()
  add_test(NAME wayland_${session}_tests
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/with-sway.sh ${flags}
      ${QUENFOLD_DEBIAN_PYTHON} -m unittest -v wayland_test.${session}_suite
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(wayland_${session}_tests PROPERTIES TIMEOUT 300
    ENVIRONMENT "${QUENFOLD_WAYLAND_TEST_ENV}")
endforeach()

# --- Wayland: the real program on a headless GNOME session, the screen through
# the ScreenCast portal and PipeWire (scripts/with-gnome.sh starts the session).

add_executable(colour_window tools/colour_window.cpp)
target_link_libraries(colour_window PRIVATE Qt6::Widgets quenfold_warnings)

# A monitor plugged in mid-run: the frames of mutter's virtual stream taken.
add_executable(pipewire_drain tools/pipewire_drain.cpp)
target_link_libraries(pipewire_drain PRIVATE PkgConfig::PIPEWIRE quenfold_warnings)

# The program's PipeWire streams on their own, against a producer of the
# test's own whose memfd buffers carry the flags each case gives them; the
# GNOME session for its PipeWire and the WirePlumber that links the streams.
add_executable(pipewire_source tools/pipewire_source.cpp)
target_link_libraries(pipewire_source PRIVATE PkgConfig::PIPEWIRE quenfold_warnings)
add_executable(pipewire_stream_tests pipewire_stream_test.cpp)
target_link_libraries(pipewire_stream_tests PRIVATE quenfold_qt qt_event_loop_main quenfold_warnings)
add_test(NAME pipewire_stream_tests
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/with-gnome.sh $<TARGET_FILE:pipewire_stream_tests>)
set_tests_properties(pipewire_stream_tests PROPERTIES TIMEOUT 600
  ENVIRONMENT "QUENFOLD_PIPEWIRE_SOURCE=$<TARGET_FILE:pipewire_source>;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

# One session for the whole file: its tests run one after another in it.
# Debian's Python, whose gi module (python3-gi) reads the accessibility trees
# (the screen-share question's and the program's); the session in the C
# locale, where the question's buttons have the English names the test looks
# for.
add_test(NAME gnome_portal_tests
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/with-gnome.sh /usr/bin/python3 -m unittest -v
    gnome_portal_test
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(gnome_portal_tests PROPERTIES TIMEOUT 1500
  ENVIRONMENT "LC_ALL=C.UTF-8;QUENFOLD_PROGRAM=$<TARGET_FILE:Quenfold>;QUENFOLD_COLOUR_WINDOW=$<TARGET_FILE:colour_window>;QUENFOLD_PIPEWIRE_SOURCE=$<TARGET_FILE:pipewire_source>;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

# Monitors plugged in and taken away mid-run, in a session of its own.
add_test(NAME gnome_monitors_tests
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/with-gnome.sh /usr/bin/python3 -m unittest -v
    gnome_monitors_test
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(gnome_monitors_tests PROPERTIES TIMEOUT 600
  ENVIRONMENT "LC_ALL=C.UTF-8;QUENFOLD_PROGRAM=$<TARGET_FILE:Quenfold>;QUENFOLD_COLOUR_WINDOW=$<TARGET_FILE:colour_window>;QUENFOLD_PIPEWIRE_DRAIN=$<TARGET_FILE:pipewire_drain>;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

# The remembered answer after the monitor changed: GNOME sessions one after
# another, each started by the test, with the user's home carried over.
add_test(NAME gnome_monitor_change_tests
  COMMAND /usr/bin/python3 -m unittest -v gnome_monitor_change_test.MonitorChange
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(gnome_monitor_change_tests PROPERTIES TIMEOUT 600
  ENVIRONMENT "LC_ALL=C.UTF-8;QUENFOLD_PROGRAM=$<TARGET_FILE:Quenfold>;QUENFOLD_COLOUR_WINDOW=$<TARGET_FILE:colour_window>;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

# A GNOME session as a person has it (scripts/with-gnome-shell.sh): the shell,
# not headless, nested on an Xvfb, whose lock screen ends every screen cast;
# logind and GDM stood in on a system bus of the session's own. Debian's
# Python, for python-dbusmock and gi. A shell without --nested (GNOME 49 on)
# cannot be run so here: the script says so and CTest counts the test skipped.
add_test(NAME gnome_lock_tests
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/with-gnome-shell.sh ${QUENFOLD_DEBIAN_PYTHON} -m unittest
    -v gnome_lock_test
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(gnome_lock_tests PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77
  ENVIRONMENT "LC_ALL=C.UTF-8;QUENFOLD_PROGRAM=$<TARGET_FILE:Quenfold>;QUENFOLD_COLOUR_WINDOW=$<TARGET_FILE:colour_window>;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

# --- Wayland: the Screenshot portal source on its own, against the real portal
# and its wlroots backend in a headless sway session; and, in a session whose
# portal cannot offer Screenshot (its backend is never started), no source.

add_executable(screenshot_portal_source_tests screenshot_portal_source_test.cpp)
target_link_libraries(screenshot_portal_source_tests PRIVATE quenfold_qt Qt6::DBus
  qt_event_loop_main quenfold_warnings)
add_test(NAME screenshot_portal_source_tests
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/with-sway.sh --portals
    $<TARGET_FILE:screenshot_portal_source_tests>
    --gtest_filter=-ScreenshotPortalChoice.*:ScreenshotPortalPermission.*:ScreenshotPortalNamed.*:ScreenshotPortalShell.*)
add_test(NAME screenshot_portal_absent_tests
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/with-sway.sh
    $<TARGET_FILE:screenshot_portal_source_tests> --gtest_filter=ScreenshotPortalChoice.*)
# In a headless GNOME session, whose portal asks before a screenshot and keeps
# the answer: a kept Deny against the desktop failing; and, in a session of
# its own (its backend never ended before), the program registered with the
# portal under its id.
add_test(NAME screenshot_portal_permission_tests
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/with-gnome.sh
    $<TARGET_FILE:screenshot_portal_source_tests> --gtest_filter=ScreenshotPortalPermission.*)
add_test(NAME screenshot_portal_named_tests
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/with-gnome.sh
    $<TARGET_FILE:screenshot_portal_source_tests> --gtest_filter=ScreenshotPortalNamed.*)
# On a real gnome-shell, which takes the portal's shots: a Deny given after a
# shot came. Skipped where the shell cannot run nested.
add_test(NAME screenshot_portal_shell_tests
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/with-gnome-shell.sh
    $<TARGET_FILE:screenshot_portal_source_tests> --gtest_filter=ScreenshotPortalShell.*)
set_tests_properties(screenshot_portal_source_tests screenshot_portal_absent_tests
  screenshot_portal_permission_tests screenshot_portal_named_tests screenshot_portal_shell_tests
  PROPERTIES
  TIMEOUT 120 ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
# The shell takes minutes to come up on a loaded machine.
set_tests_properties(screenshot_portal_shell_tests PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77)

# --- Wayland: the real program on a headless KDE Plasma session
# (scripts/with-kde.sh): KWin, Xwayland and the desktop portal with its KDE
# backend; windows driven through KWin's fake input.

find_package(PlasmaWaylandProtocols QUIET)
if(PlasmaWaylandProtocols_FOUND)
  set(QUENFOLD_FAKE_INPUT_XML ${PLASMA_WAYLAND_PROTOCOLS_DIR}/fake-input.xml)
  set(QUENFOLD_FAKE_INPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/fake-input)
  file(MAKE_DIRECTORY ${QUENFOLD_FAKE_INPUT_DIR})
  add_custom_command(
    OUTPUT ${QUENFOLD_FAKE_INPUT_DIR}/fake-input-client-protocol.h
      ${QUENFOLD_FAKE_INPUT_DIR}/fake-input-protocol.c
    COMMAND ${QUENFOLD_WAYLAND_SCANNER} client-header ${QUENFOLD_FAKE_INPUT_XML}
      ${QUENFOLD_FAKE_INPUT_DIR}/fake-input-client-protocol.h
    COMMAND ${QUENFOLD_WAYLAND_SCANNER} private-code ${QUENFOLD_FAKE_INPUT_XML}
      ${QUENFOLD_FAKE_INPUT_DIR}/fake-input-protocol.c
    DEPENDS ${QUENFOLD_FAKE_INPUT_XML}
    VERBATIM)
  add_library(quenfold_fake_input_protocol STATIC ${QUENFOLD_FAKE_INPUT_DIR}/fake-input-protocol.c
    ${QUENFOLD_FAKE_INPUT_DIR}/fake-input-client-protocol.h)
  target_include_directories(quenfold_fake_input_protocol SYSTEM PUBLIC ${QUENFOLD_FAKE_INPUT_DIR})
  target_link_libraries(quenfold_fake_input_protocol PUBLIC PkgConfig::WAYLAND_CLIENT)
  add_executable(kwin_fake_input tools/kwin_fake_input.cpp)
  target_link_libraries(kwin_fake_input PRIVATE quenfold_fake_input_protocol quenfold_warnings)

  # One session for the whole file: its tests run one after another in it.
  # Debian's Python: the picture helpers come from wayland_test, which drives
  # the program on Xwayland through its accessibility tree (gi).
  add_test(NAME kde_tests
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/with-kde.sh ${QUENFOLD_DEBIAN_PYTHON} -m unittest -v
      kde_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  # Where KWin composites without OpenGL (KWin 6 without a DRM render node) it
  # offers no screen to take: the test says so and CTest counts it skipped.
  set_tests_properties(kde_tests PROPERTIES TIMEOUT 600
    SKIP_REGULAR_EXPRESSION "skipped .KWin composites without OpenGL"
    ENVIRONMENT "QUENFOLD_PROGRAM=$<TARGET_FILE:Quenfold>;QUENFOLD_COLOUR_WINDOW=$<TARGET_FILE:colour_window>;QUENFOLD_KWIN_FAKE_INPUT=$<TARGET_FILE:kwin_fake_input>;QUENFOLD_MENU=${CMAKE_BINARY_DIR}/download;QUENFOLD_DOWNLOAD=${QUENFOLD_DIST_DIR}/${QUENFOLD_LINUX_DOWNLOAD}.tar.gz;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

  # KWin compositing in software, as it does without OpenGL: no route there.
  add_test(NAME kde_software_tests
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/with-kde.sh --software
      ${QUENFOLD_DEBIAN_PYTHON} -m unittest -v kde_software_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(kde_software_tests PROPERTIES TIMEOUT 300
    ENVIRONMENT "QUENFOLD_PROGRAM=$<TARGET_FILE:Quenfold>;QUENFOLD_COLOUR_WINDOW=$<TARGET_FILE:colour_window>;QUENFOLD_KWIN_FAKE_INPUT=$<TARGET_FILE:kwin_fake_input>;QUENFOLD_MENU=${CMAKE_BINARY_DIR}/download;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

  # Two monitors laid out by kscreen-doctor, in a session of its own: none at
  # the workspace's 0,0, and one taken away and brought back mid-run.
  add_test(NAME kde_layout_tests
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/with-kde.sh ${QUENFOLD_DEBIAN_PYTHON} -m unittest -v
      kde_layout_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(kde_layout_tests PROPERTIES TIMEOUT 600
    SKIP_REGULAR_EXPRESSION "skipped .(KWin composites without OpenGL|no kscreen-doctor)"
    ENVIRONMENT "QUENFOLD_OUTPUTS=2;QUENFOLD_PROGRAM=$<TARGET_FILE:Quenfold>;QUENFOLD_COLOUR_WINDOW=$<TARGET_FILE:colour_window>;QUENFOLD_KWIN_FAKE_INPUT=$<TARGET_FILE:kwin_fake_input>;QUENFOLD_MENU=${CMAKE_BINARY_DIR}/download;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

  # KWin's own lock screen, in a session of its own whose logind is stood in
  # (with-kde.sh --lock-screen); Debian's Python, as for lock_tests.
  add_test(NAME kde_lock_tests
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/with-kde.sh --lock-screen
      ${QUENFOLD_DEBIAN_PYTHON} -m unittest -v kde_lock_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(kde_lock_tests PROPERTIES TIMEOUT 600
    SKIP_REGULAR_EXPRESSION "skipped .KWin composites without OpenGL"
    ENVIRONMENT "QUENFOLD_PROGRAM=$<TARGET_FILE:Quenfold>;QUENFOLD_COLOUR_WINDOW=$<TARGET_FILE:colour_window>;QUENFOLD_KWIN_FAKE_INPUT=$<TARGET_FILE:kwin_fake_input>;QUENFOLD_MENU=${CMAKE_BINARY_DIR}/download;QUENFOLD_DOWNLOAD=${QUENFOLD_DIST_DIR}/${QUENFOLD_LINUX_DOWNLOAD}.tar.gz;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
else()
  message(WARNING "no plasma-wayland-protocols: the KDE Plasma tests are not built")
endif()

# --- Tests in clean Debian roots (scripts/in-debian.sh, tests/download/root.sh),
# made once per machine and cached; making them takes minutes the first time.
# Left out of the builds that run inside one of them (the debian13-test and
# debian-testing-test presets, whose session tests make test runs in clean
# Debian 13 and testing roots: scripts/debian-sessions.sh).
option(QUENFOLD_ROOT_TESTS "The tests that run in clean Debian roots" ON)
if(QUENFOLD_ROOT_TESTS)
  # The Linux download (make dist) in clean Debian 12, 13 and testing roots:
  # on Xvfb, natively on a headless sway and on that sway's XWayland there.
  # Debian's Python, as for kde_tests.
  add_test(NAME download_tests COMMAND ${QUENFOLD_DEBIAN_PYTHON} -m unittest -v download_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(download_tests PROPERTIES TIMEOUT 1800
    ENVIRONMENT "QUENFOLD_DOWNLOAD=${QUENFOLD_DIST_DIR}/${QUENFOLD_LINUX_DOWNLOAD}.tar.gz")
endif()
