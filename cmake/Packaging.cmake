# Installation of the morvil program with its desktop entry and icon, and
# the Debian package (cpack), included from app/CMakeLists.txt.
include(GNUInstallDirs)

install(TARGETS morvil RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The diagram of a trace, beside morvil so that it reads the same Morvil.ini.
install(TARGETS morvil-plot RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/morvil.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/morvil.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The schema of the --results record, for the test lines that check it.
install(FILES ${PROJECT_SOURCE_DIR}/station/run-record.schema.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/morvil)

# Bitmaps of the same icon for desktops that do not draw SVG icons; they are
# rendered from the SVG at build time when Qt's SVG module is there.
find_package(Qt6 QUIET COMPONENTS Svg)
if(Qt6Svg_FOUND AND NOT CMAKE_CROSSCOMPILING)
  add_executable(morvil_render_icon ${PROJECT_SOURCE_DIR}/packaging/render_icon.cpp)
  target_link_libraries(morvil_render_icon PRIVATE Qt6::Svg Qt6::Gui)
  set(morvil_icon_pngs)
  foreach(size 16 32 48 64 128 256)
    set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/morvil.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}
      COMMAND morvil_render_icon ${PROJECT_SOURCE_DIR}/packaging/morvil.svg ${size} ${png}
      DEPENDS morvil_render_icon ${PROJECT_SOURCE_DIR}/packaging/morvil.svg
      COMMENT "Icon ${size}x${size}"
      VERBATIM)
    list(APPEND morvil_icon_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(morvil_icons ALL DEPENDS ${morvil_icon_pngs})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvil)
set(CPACK_PACKAGE_VENDOR "Morvil developers")
set(CPACK_PACKAGE_CONTACT "Morvil developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tester for the two cash drawers of a POS computer")
set(CPACK_PACKAGE_DESCRIPTION
    "Morvil opens the two cash drawers wired to a digital I/O port of a POS computer in turn,\n"
    "watches their sensors, shows every bit of both ports and records for each drawer whether\n"
    "its open-and-close cycle passed. Raw port access needs root or the CAP_SYS_RAWIO\n"
    "capability; a simulated board lets the program be tried without hardware.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Morvil developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
# The Chinese text of one message box needs a CJK font; everything else
# renders with Liberation Sans.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
# Qt loads its platform plugins and the fonts are files: no library check
# can find them, so they are named here.
set(morvil_runtime_packages "qt6-qpa-plugins, fonts-liberation")
find_program(DPKG_SHLIBDEPS_EXECUTABLE dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_EXECUTABLE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${morvil_runtime_packages}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libqt6widgets6, libqt6gui6, libqt6core6, libqt6svg6, ${morvil_runtime_packages}")
endif()
include(CPack)
