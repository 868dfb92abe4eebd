# The Linux program: Qt 6 Widgets on X11 and Wayland, libjpeg-turbo; the screen
# through MIT-SHM on X11, wlr-screencopy on wlroots compositors, KWin's
# screenshot interface on KDE Plasma, the desktop portal (QtDBus) and
# PipeWire elsewhere on Wayland.
find_package(Qt6 REQUIRED COMPONENTS Widgets DBus)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
# The clipboard's stored PNG sums its bytes with libdeflate (qt_plain_png.cpp).
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(WAYLAND_SCANNER REQUIRED wayland-scanner)
pkg_check_modules(WAYLAND_PROTOCOLS REQUIRED wayland-protocols)
# PipeWire's headers only: its library is opened at run time
# (qt_pipewire_library.cpp), so that the program starts without it.
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3 libspa-0.2)
pkg_get_variable(QUENFOLD_WAYLAND_SCANNER wayland-scanner wayland_scanner)
pkg_get_variable(QUENFOLD_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)

# The client side of the Wayland protocols the screen copy speaks, made by
# wayland-scanner: C glue in a library of its own, headers as system headers
# (the generated inline functions are not ours to keep warning-free).
enable_language(C)
set(QUENFOLD_PROTOCOL_DIR ${CMAKE_BINARY_DIR}/wayland-protocols)
file(MAKE_DIRECTORY ${QUENFOLD_PROTOCOL_DIR})
set(QUENFOLD_PROTOCOL_SOURCES)
# The ext capture protocols come with the program: Debian 12's wayland-protocols
# (1.31) has them not yet. The toplevel list is there for the capture source's
# reference to it alone.
foreach(xml
    ${CMAKE_SOURCE_DIR}/src/platform/qt/protocols/wlr-screencopy-unstable-v1.xml
    ${CMAKE_SOURCE_DIR}/src/platform/qt/protocols/ext-image-copy-capture-v1.xml
    ${CMAKE_SOURCE_DIR}/src/platform/qt/protocols/ext-image-capture-source-v1.xml
    ${CMAKE_SOURCE_DIR}/src/platform/qt/protocols/ext-foreign-toplevel-list-v1.xml
    ${QUENFOLD_WAYLAND_PROTOCOLS_DIR}/unstable/xdg-output/xdg-output-unstable-v1.xml)
  get_filename_component(name ${xml} NAME_WE)
  add_custom_command(
    OUTPUT ${QUENFOLD_PROTOCOL_DIR}/${name}-client-protocol.h ${QUENFOLD_PROTOCOL_DIR}/${name}-protocol.c
    COMMAND ${QUENFOLD_WAYLAND_SCANNER} client-header ${xml} ${QUENFOLD_PROTOCOL_DIR}/${name}-client-protocol.h
    COMMAND ${QUENFOLD_WAYLAND_SCANNER} private-code ${xml} ${QUENFOLD_PROTOCOL_DIR}/${name}-protocol.c
    DEPENDS ${xml}
    VERBATIM)
  list(APPEND QUENFOLD_PROTOCOL_SOURCES
    ${QUENFOLD_PROTOCOL_DIR}/${name}-client-protocol.h ${QUENFOLD_PROTOCOL_DIR}/${name}-protocol.c)
endforeach()
add_library(quenfold_wayland_protocols STATIC ${QUENFOLD_PROTOCOL_SOURCES})
target_include_directories(quenfold_wayland_protocols SYSTEM PUBLIC ${QUENFOLD_PROTOCOL_DIR})
target_link_libraries(quenfold_wayland_protocols PUBLIC PkgConfig::WAYLAND_CLIENT)

add_library(quenfold_jpeg STATIC src/platform/qt/qt_jpeg_writer.cpp)
target_link_libraries(quenfold_jpeg PUBLIC quenfold_core PRIVATE PkgConfig::LIBJPEG quenfold_warnings)

qt_add_resources(QUENFOLD_QRC resources/resources.qrc)

add_library(quenfold_qt STATIC
  src/platform/qt/qt_design_picture.cpp
  src/platform/qt/qt_lock_watch.cpp
  src/platform/qt/qt_pipewire_library.cpp
  src/platform/qt/qt_pipewire_stream.cpp
  src/platform/qt/qt_plain_png.cpp
  src/platform/qt/qt_portal_identity.cpp
  src/platform/qt/qt_portal_permission.cpp
  src/platform/qt/qt_portal_request.cpp
  src/platform/qt/qt_screen_canvas.cpp
  src/platform/qt/qt_screen_grab.cpp
  src/platform/qt/qt_screen_source.cpp
  src/platform/qt/qt_screen_x11.cpp
  src/platform/qt/qt_screen_kwin.cpp
  src/platform/qt/qt_screen_wlr.cpp
  src/platform/qt/qt_screen_portal.cpp
  src/platform/qt/qt_screencast_session.cpp
  src/platform/qt/qt_screencast_token.cpp
  src/platform/qt/qt_screen_screenshot_portal.cpp
  src/platform/qt/qt_services.cpp
  src/platform/qt/qt_windows.cpp
  ${QUENFOLD_QRC}
)
set_target_properties(quenfold_qt PROPERTIES AUTOMOC ON)
target_include_directories(quenfold_qt SYSTEM PRIVATE ${PIPEWIRE_INCLUDE_DIRS})
target_compile_options(quenfold_qt PRIVATE ${PIPEWIRE_CFLAGS_OTHER})
target_link_libraries(quenfold_qt PUBLIC quenfold_core quenfold_jpeg Qt6::Widgets PkgConfig::XCB PkgConfig::TURBOJPEG
  PRIVATE quenfold_wayland_protocols Qt6::DBus PkgConfig::LIBDEFLATE ${CMAKE_DL_LIBS} quenfold_warnings)

add_executable(Quenfold src/platform/qt/qt_main.cpp)
target_link_libraries(Quenfold PRIVATE quenfold_qt quenfold_warnings)
set_target_properties(Quenfold PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/linux_download.cmake)
