# Found by cpack before its own CPackDeb.cmake (cmake/packaging.cmake puts
# this directory first on CMAKE_MODULE_PATH). CMake's module writes a
# postinst and postrm calling ldconfig into every package with a shared
# library; ours activate dpkg's ldconfig trigger instead, so no
# maintainer scripts are written.
include(${CMAKE_ROOT}/Modules/Internal/CPack/CPackDeb.cmake)
set(GEN_CPACK_DEBIAN_GENERATE_POSTINST 0)
set(GEN_CPACK_DEBIAN_GENERATE_POSTRM 0)
