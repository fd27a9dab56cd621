# Read by cpack: the folders GNUInstallDirs chose at configure time (the multiarch library folder
# where MLT looks for its modules) are those of a /usr prefix only.
if(NOT CPACK_LUMOV_BUILD_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "The package installs into /usr: configure the build with "
                      "-DCMAKE_INSTALL_PREFIX=/usr (it is ${CPACK_LUMOV_BUILD_PREFIX})")
endif()
if(CPACK_LUMOV_MISSING_PARTS)
  list(JOIN CPACK_LUMOV_MISSING_PARTS ", " missing)
  message(FATAL_ERROR "The build lacks ${missing}: scripts/install-deps installs what they need")
endif()
