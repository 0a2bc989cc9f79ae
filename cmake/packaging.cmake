# Installation (`cmake --install`: both programs, the desktop entry and the icons in the
# hicolor theme) and the Debian package built from it (`cpack -G DEB`).
include(GNUInstallDirs)

# mirel_fetch installs itself (fetch/CMakeLists.txt).
if(TARGET mirel_status_app)
  install(TARGETS mirel_status_app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(mirel_icons ${PROJECT_SOURCE_DIR}/status-app/icons)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${mirel_icons}/${size}x${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME mirel-status.png)
endforeach()
install(FILES ${mirel_icons}/mirel-status.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${mirel_icons}/com.dallowmeade.mirel-status.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

set(CPACK_PACKAGE_NAME mirel-status-app)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tray dashboard for the vostrelan *mirel repositories")
set(CPACK_PACKAGE_VENDOR dallowmeade)
set(CPACK_PACKAGE_CONTACT "dallowmeade")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The key grab and the page need an X11 session; the token comes from gh when present.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS gh)
include(CPack)

if(MIREL_BUILD_TESTS)
  # Installs into a temporary folder and checks every file in place; then builds the
  # package and checks its name, version and description.
  set(mirel_installed bin/mirel_fetch
    share/applications/com.dallowmeade.mirel-status.desktop
    share/icons/hicolor/scalable/apps/mirel-status.svg)
  if(TARGET mirel_status_app)
    list(APPEND mirel_installed bin/mirel_status_app)
  endif()
  foreach(size 16 24 32 48 64 128 256)
    list(APPEND mirel_installed share/icons/hicolor/${size}x${size}/apps/mirel-status.png)
  endforeach()
  add_test(NAME install.files
    COMMAND bash ${PROJECT_SOURCE_DIR}/status-app/gtk/tests/install/check-install.sh ${CMAKE_BINARY_DIR} ${mirel_installed})
  add_test(NAME install.package
    COMMAND bash ${PROJECT_SOURCE_DIR}/status-app/gtk/tests/install/check-package.sh ${CMAKE_BINARY_DIR}
            mirel-status-app ${PROJECT_VERSION} "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
  set_tests_properties(install.files install.package PROPERTIES LABELS install TIMEOUT 300)
endif()
