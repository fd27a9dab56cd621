# The Debian package, made by `cpack` in a build configured with -DCMAKE_INSTALL_PREFIX=/usr:
# lumov_<version>_amd64.deb, whose dependencies dpkg-shlibdeps takes from the libraries the
# installed programs and modules link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumov)
set(CPACK_PACKAGE_VENDOR "Lumo video plug-ins")
set(CPACK_PACKAGE_CONTACT "Lumo video plug-ins developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Lumo video effects: Mirror, Multiple, Hotspot, HotspotMove and Reverse")
set(CPACK_PACKAGE_DESCRIPTION
    "The effect modules; lumov, the command-line tool that renders video through them; the\n\
frei0r filters, the MLT module, Kdenlive's and Shotcut's descriptions of the effects and the\n\
OBS Studio module, where FFmpeg, MLT, Kdenlive, Shotcut, GStreamer and OBS Studio look for\n\
them by default; the Python module lumov, where Debian's python3 imports it (with NumPy).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg, melt, gstreamer1.0-plugins-bad, obs-studio, python3-numpy")
set(CPACK_STRIP_FILES ON)
# The hosts look in fixed folders under /usr, and the programs find their modules relative to
# themselves, so the package is the install of a /usr build moved nowhere else.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_LUMOV_BUILD_PREFIX ${CMAKE_INSTALL_PREFIX})
# A part the build left out for want of its development packages would be missing from the
# package without a word, and a host with it.
set(CPACK_LUMOV_MISSING_PARTS "")
if(NOT TARGET lumov)
  list(APPEND CPACK_LUMOV_MISSING_PARTS "lumov (FFmpeg's development packages)")
endif()
if(NOT TARGET lumov_mirror)
  list(APPEND CPACK_LUMOV_MISSING_PARTS "the frei0r filters (frei0r-plugins-dev)")
endif()
if(NOT TARGET mltlumov)
  list(APPEND CPACK_LUMOV_MISSING_PARTS "the MLT module (libmlt-dev)")
endif()
if(NOT TARGET lumov-obs)
  list(APPEND CPACK_LUMOV_MISSING_PARTS "the OBS module (libobs-dev)")
endif()
if(NOT TARGET lumov_python)
  list(APPEND CPACK_LUMOV_MISSING_PARTS "the Python module (pybind11-dev)")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_check.cmake)
include(CPack)
