# What a Linux user downloads: dist/Quenfold-<version>-linux-x86_64.tar.gz,
# one folder holding the program and what a desktop Linux does not have: the
# Qt 6 libraries it loads, the platform plugins for X11 windows and for
# Wayland ones (xdg-shell, and a title bar drawn by the program where the
# compositor draws none, as on GNOME), libjpeg-turbo, ICU and the rest.
# The program finds them from its own folder: a run path relative to it, and
# qt.conf beside it for the plugins, so that neither a Qt on the system nor
# LD_LIBRARY_PATH is ever used. Made by `make dist` (cpack --preset linux).
#
# Left to the system, as portable Linux bundles leave them: the C and C++
# runtimes (a copy would meet the system's own in every library it loads),
# X11's and Wayland's client sides, xkbcommon (it reads the system's keyboard
# and compose tables, written for its version), OpenGL and EGL (tied to the
# machine's drivers), fontconfig, FreeType and HarfBuzz (tied to the system's
# font configuration), GLib, D-Bus and PipeWire (they speak to the system's
# daemons; PipeWire is opened only when the ScreenCast route needs it).
# Each of those projects whole, never some of its libraries carried beside
# the rest from the system: they reach into one another's workings, and a
# pair from two releases breaks (below).

set(QUENFOLD_LINUX_DOWNLOAD Quenfold-${QUENFOLD_VERSION_TEXT}-linux-${CMAKE_SYSTEM_PROCESSOR})

# DT_RPATH rather than DT_RUNPATH: it holds for the libraries' own
# dependencies too, and for those of the plugins Qt opens at run time. The
# build's program carries the same path (there is no lib/ beside it, so it
# takes the system's libraries): a build path left for the install to
# rewrite is padded with empty entries, which the loader reads as the
# current folder, and the program started from a folder holding a library
# of that name would load it.
set_target_properties(Quenfold PROPERTIES INSTALL_RPATH "$ORIGIN/lib" BUILD_WITH_INSTALL_RPATH ON)
target_link_options(Quenfold PRIVATE LINKER:--disable-new-dtags)
install(TARGETS Quenfold RUNTIME_DEPENDENCY_SET quenfold_runtime RUNTIME DESTINATION .)

file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/download/qt.conf CONTENT
  "# Qt's plugins come from the program's own folder, never from the system.\n[Paths]\nPrefix = .\nPlugins = plugins\n")
install(FILES ${CMAKE_BINARY_DIR}/download/qt.conf DESTINATION .)

# The program in the user's menu: add-to-menu.sh (run from the unpacked
# folder; --remove takes it out) writes a desktop entry for the program beside
# it and puts its icon, made here from the program's own in the sizes desktops
# ask for, in the user's hicolor theme. Both are also laid out in the build's
# download/ folder, where the tests take them from.
set(QUENFOLD_ICON_SIZES 16 22 24 32 48 64 128 256)
add_executable(quenfold_menu_icons resources/linux/menu_icons.cpp)
target_link_libraries(quenfold_menu_icons PRIVATE Qt6::Gui quenfold_warnings)
set(QUENFOLD_ICONS)
foreach(size ${QUENFOLD_ICON_SIZES})
  list(APPEND QUENFOLD_ICONS ${CMAKE_BINARY_DIR}/download/icons/hicolor/${size}x${size}/apps/${QUENFOLD_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${QUENFOLD_ICONS}
  COMMAND quenfold_menu_icons ${CMAKE_SOURCE_DIR}/resources/icon128.png ${CMAKE_BINARY_DIR}/download/icons
    ${QUENFOLD_APP_ID} ${QUENFOLD_ICON_SIZES}
  DEPENDS quenfold_menu_icons ${CMAKE_SOURCE_DIR}/resources/icon128.png
  VERBATIM)
add_custom_target(quenfold_menu_icons_made ALL DEPENDS ${QUENFOLD_ICONS})
configure_file(resources/linux/add-to-menu.sh ${CMAKE_BINARY_DIR}/download/add-to-menu.sh @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(PROGRAMS ${CMAKE_BINARY_DIR}/download/add-to-menu.sh DESTINATION .)
install(DIRECTORY ${CMAKE_BINARY_DIR}/download/icons DESTINATION .)

# The plugins the program loads, from the Qt it was built with. Qt draws a
# window's title bar on Wayland (bradient) only beside the EGL buffer
# integration; the image formats are those the clipboard offers a shot in.
get_target_property(QUENFOLD_QTPATHS Qt6::qtpaths LOCATION)
execute_process(COMMAND ${QUENFOLD_QTPATHS} -query QT_INSTALL_PLUGINS
  OUTPUT_VARIABLE QUENFOLD_QT_PLUGINS OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# Qt's Wayland platform plugin is one file from Qt 6.11 on (libqwayland.so),
# a generic one beside others for EGL and the like before.
set(QUENFOLD_WAYLAND_PLATFORM platforms/libqwayland-generic.so)
if(EXISTS ${QUENFOLD_QT_PLUGINS}/platforms/libqwayland.so)
  set(QUENFOLD_WAYLAND_PLATFORM platforms/libqwayland.so)
endif()
foreach(plugin
    platforms/libqxcb.so
    ${QUENFOLD_WAYLAND_PLATFORM}
    wayland-shell-integration/libxdg-shell.so
    wayland-decoration-client/libbradient.so
    wayland-graphics-integration-client/libqt-plugin-wayland-egl.so
    platforminputcontexts/libcomposeplatforminputcontextplugin.so
    imageformats/libqgif.so
    imageformats/libqico.so
    imageformats/libqjpeg.so)
  if(NOT EXISTS ${QUENFOLD_QT_PLUGINS}/${plugin})
    message(FATAL_ERROR "${QUENFOLD_QT_PLUGINS}/${plugin} is missing (apt-get install qt6-wayland)")
  endif()
  get_filename_component(folder ${plugin} DIRECTORY)
  string(MAKE_C_IDENTIFIER ${plugin} name)
  add_library(quenfold_plugin_${name} MODULE IMPORTED)
  set_target_properties(quenfold_plugin_${name} PROPERTIES
    IMPORTED_LOCATION ${QUENFOLD_QT_PLUGINS}/${plugin})
  install(IMPORTED_RUNTIME_ARTIFACTS quenfold_plugin_${name}
    RUNTIME_DEPENDENCY_SET quenfold_runtime LIBRARY DESTINATION plugins/${folder})
endforeach()

# By the names the libraries ask for; what a name leaves out is not looked
# into further. A project's libraries go together: libxkbcommon-x11 carried
# from Debian 12 (1.5) under a newer system's libxkbcommon (Debian testing's
# 1.13) crashed at start on every X display, in xkb_state_update_mask. So
# libX11 goes with libX11-xcb; libxcb with its X extensions' libraries
# (randr, render, shape, shm, sync, xfixes, xkb…), which every desktop has
# for its GL, cairo and window manager; libxkbcommon with libxkbcommon-x11;
# libICE with libSM. xcb-util's libraries (icccm, image, keysyms,
# render-util, util) are projects of their own on libxcb's public calls, and
# not on every desktop: carried.
set(QUENFOLD_SYSTEM_LIBRARIES
  "^ld-linux" "^lib(c|m|mvec|dl|pthread|rt|resolv|anl|util|BrokenLocale|thread_db|nss_[a-z]+)\\.so"
  "^libstdc\\+\\+\\.so" "^libgcc_s\\.so"
  "^libX11(-xcb)?\\.so"
  "^libxcb(-(composite|damage|dbe|dpms|dri2|dri3|ge|glx|present|randr|record|render|res|screensaver|shape|shm|sync|xf86dri|xfixes|xinerama|xinput|xkb|xtest|xv|xvmc))?\\.so"
  "^libxkb(common|common-x11|registry)\\.so" "^lib(ICE|SM)\\.so" "^libwayland-"
  "^lib(GL|EGL|GLX|GLdispatch|OpenGL|glapi|drm|gbm)\\.so"
  "^lib(fontconfig|freetype|harfbuzz|fribidi|expat|z)\\.so"
  "^lib(glib|gobject|gio|gmodule|gthread)-2\\.0\\.so" "^libdbus-1\\.so" "^libpipewire-"
  "^lib(asound|jack|com_err|gpg-error|p11-kit|usb-1\\.0|uuid)\\.so")
install(RUNTIME_DEPENDENCY_SET quenfold_runtime DESTINATION lib
  PRE_EXCLUDE_REGEXES ${QUENFOLD_SYSTEM_LIBRARIES})

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME Quenfold)
set(CPACK_PACKAGE_VERSION ${QUENFOLD_VERSION_TEXT})
set(CPACK_PACKAGE_FILE_NAME ${QUENFOLD_LINUX_DOWNLOAD})
set(CPACK_STRIP_FILES ON)
# Copied into dist/ with the SHA256SUMS of every download there.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/dist_sums.cmake)
set(CPACK_QUENFOLD_DIST_DIR ${QUENFOLD_DIST_DIR})
set(CPACK_QUENFOLD_VERSION_TEXT ${QUENFOLD_VERSION_TEXT})
include(CPack)
