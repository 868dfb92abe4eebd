# The Linux program: Qt 6 Widgets, libjpeg-turbo; the screen through MIT-SHM on X11,
# through the desktop portal (QtDBus) and PipeWire on Wayland.
find_package(Qt6 REQUIRED COMPONENTS Widgets DBus)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm)
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3 libspa-0.2)

add_library(quenfold_jpeg STATIC src/platform/qt/qt_jpeg_writer.cpp)
target_link_libraries(quenfold_jpeg PUBLIC quenfold_core PRIVATE PkgConfig::LIBJPEG quenfold_warnings)

qt_add_resources(QUENFOLD_QRC resources/resources.qrc)

add_library(quenfold_qt STATIC
  src/platform/qt/qt_design_picture.cpp
  src/platform/qt/qt_portal_request.cpp
  src/platform/qt/qt_screen_grab.cpp
  src/platform/qt/qt_screen_source.cpp
  src/platform/qt/qt_screen_x11.cpp
  src/platform/qt/qt_screen_wlr.cpp
  src/platform/qt/qt_screen_portal.cpp
  src/platform/qt/qt_screen_screenshot_portal.cpp
  src/platform/qt/qt_services.cpp
  src/platform/qt/qt_windows.cpp
  ${QUENFOLD_QRC}
)
set_target_properties(quenfold_qt PROPERTIES AUTOMOC ON)
target_link_libraries(quenfold_qt PUBLIC quenfold_core quenfold_jpeg Qt6::Widgets PkgConfig::XCB PkgConfig::TURBOJPEG
  PRIVATE Qt6::DBus PkgConfig::PIPEWIRE quenfold_warnings)

add_executable(Quenfold src/platform/qt/qt_main.cpp)
target_link_libraries(Quenfold PRIVATE quenfold_qt quenfold_warnings)
set_target_properties(Quenfold PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
