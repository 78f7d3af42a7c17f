# Installation and the Debian package: the window program, every tool of tools/, a desktop
# entry with its icon and the licence.
#   cmake --build build -j2 && (cd build && cpack -G DEB)   ->  build/pellox_<version>_<arch>.deb
include(GNUInstallDirs)
# Installing (and cpack) takes the tree as built; it does not build everything first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS pellox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/pellox.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/pellox.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pellox RENAME copyright)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pellox)

# Every executable target defined under tools/, wherever it is added from, once the whole
# tree has been read.
function(pellox_install_tools)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(tools)
  while(dirs)
    list(POP_FRONT dirs dir)
    if(dir MATCHES "^${CMAKE_SOURCE_DIR}/tools(/|$)")
      get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
      foreach(t IN LISTS targets)
        get_target_property(type ${t} TYPE)
        if(type STREQUAL "EXECUTABLE")
          list(APPEND tools ${t})
        endif()
      endforeach()
    endif()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
  endwhile()
  if(tools)
    install(TARGETS ${tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL pellox_install_tools)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "pellox")
set(CPACK_PACKAGE_VENDOR "the Pellox developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Drive and localize a small differential-drive robot")
set(CPACK_PACKAGE_DESCRIPTION
    "One window to drive a differential-drive robot over its motor board and laser scanner \
serial ports, localize it with an extended Kalman filter on three beacons, send it to a \
pose, simulate it, and follow the run on a map.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "the Pellox developers <pellox@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "science")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the Qt and C++ libraries, as dpkg-shlibdeps finds them
set(CPACK_STRIP_FILES ON)
include(CPack)
