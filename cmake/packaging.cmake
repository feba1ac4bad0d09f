# Debian packages of the installed copy, made by cpack (scripts/package).
# Every install() rule names its COMPONENT; each component is one Debian
# package of the same name, with the fields below.

set(ZELCOMM_DEB_REVISION 1)
set(ZELCOMM_DEB_VERSION "${PROJECT_VERSION}-${ZELCOMM_DEB_REVISION}")
set(ZELCOMM_DEB_MAINTAINER "The ZelComm authors <zelcomm@users.noreply.github.com>")
set(ZELCOMM_DEB_DIR ${PROJECT_BINARY_DIR}/deb)

# Long descriptions end every package's description after its summary.
set(zelcomm_deb_about
  "ZelComm talks to motorised positioning stage controllers over serial\nlines, USB adapters and ser2net.")

# The copyright file in Debian's machine-readable format, around LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(license_body "")
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    string(APPEND license_body " .\n")
  else()
    string(APPEND license_body " ${line}\n")
  endif()
endforeach()
file(WRITE ${ZELCOMM_DEB_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ZelComm

Files: *
Copyright: 2026 The ZelComm authors
License: Expat
Comment: the MIT licence, which Debian names Expat

License: Expat
${license_body}")

# The Debian changelog of the packages: one entry for the project's version.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${ZELCOMM_DEB_DIR}/changelog.Debian
"zelcomm (${ZELCOMM_DEB_VERSION}) unstable; urgency=medium

  * Packages of ZelComm ${PROJECT_VERSION} built with cpack.

 -- ${ZELCOMM_DEB_MAINTAINER}  ${changelog_date}
")
find_program(ZELCOMM_GZIP gzip)
if(ZELCOMM_GZIP)
  execute_process(COMMAND ${ZELCOMM_GZIP} -9nf ${ZELCOMM_DEB_DIR}/changelog.Debian
                  RESULT_VARIABLE gzip_result)
endif()
if(NOT ZELCOMM_GZIP OR NOT gzip_result EQUAL 0)
  message(WARNING "gzip failed: the Debian packages have no changelog.Debian.gz (apt-get install gzip)")
endif()

# Shared libraries refresh the linker cache through dpkg's trigger, not
# through maintainer scripts.
file(WRITE ${ZELCOMM_DEB_DIR}/triggers "activate-noawait ldconfig\n")

# zelcomm_deb_package(<name> SECTION <s> ARCH <any|all> SUMMARY <line>
#                     [DEPENDS <package relation>...] [LIBRARY] TEXT <paragraph>)
# Declares the Debian package made from the install component <name>.
# DEPENDS lists what dpkg-shlibdeps cannot see: the libraries of this tree
# and what is loaded at run time; LIBRARY packages get a shlibs file and
# the ldconfig trigger.
set(ZELCOMM_DEB_PACKAGES "")
function(zelcomm_deb_package name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "LIBRARY" "SECTION;ARCH;SUMMARY;TEXT" "DEPENDS")
  string(TOUPPER ${name} var)
  set(prefix CPACK_DEBIAN_${var})
  set(${prefix}_PACKAGE_NAME ${name} PARENT_SCOPE)
  set(${prefix}_PACKAGE_SECTION ${arg_SECTION} PARENT_SCOPE)
  set(${prefix}_DESCRIPTION "${arg_SUMMARY}\n${arg_TEXT}\n.\n${zelcomm_deb_about}" PARENT_SCOPE)
  if(arg_ARCH STREQUAL "all")
    set(${prefix}_PACKAGE_ARCHITECTURE all PARENT_SCOPE)
  endif()
  list(JOIN arg_DEPENDS ", " depends)
  set(${prefix}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
  if(arg_LIBRARY)
    set(${prefix}_PACKAGE_CONTROL_EXTRA ${ZELCOMM_DEB_DIR}/triggers PARENT_SCOPE)
  endif()
  # Only in the package: an install of everything has LICENSE's text elsewhere.
  install(FILES ${ZELCOMM_DEB_DIR}/copyright ${ZELCOMM_DEB_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${name} EXCLUDE_FROM_ALL)
  set(ZELCOMM_DEB_PACKAGES ${ZELCOMM_DEB_PACKAGES} ${name} PARENT_SCOPE)
endfunction()

set(same "(= ${ZELCOMM_DEB_VERSION})")

zelcomm_deb_package(zelcomm-common SECTION misc ARCH all
  SUMMARY "ZelComm stage controller library - command table and examples"
  TEXT "The command table the library reads and udev rule examples for serial\nadapters.")
zelcomm_deb_package(libzelcomm1 SECTION libs ARCH any LIBRARY
  DEPENDS "zelcomm-common ${same}"
  SUMMARY "ZelComm stage controller library"
  TEXT "The shared C library libzelcomm.so.1.")
zelcomm_deb_package(libzelcomm-dev SECTION libdevel ARCH any
  DEPENDS "libzelcomm1 ${same}"
  SUMMARY "ZelComm stage controller library - development files"
  TEXT "The C header zelcomm.h, the link to the library, and the pkg-config and\nCMake files to build programs with it.")
zelcomm_deb_package(libzelcommx1 SECTION libs ARCH any LIBRARY
  DEPENDS "libzelcomm1 ${same}"
  SUMMARY "ZelComm stage controller library - Qt 6 widget"
  TEXT "The shared library libzelcommx.so.1: a Qt 6 widget that drives a stage\ncontroller.")
zelcomm_deb_package(libzelcommx-dev SECTION libdevel ARCH any
  DEPENDS "libzelcommx1 ${same}" "libzelcomm-dev ${same}" "qt6-base-dev"
  SUMMARY "ZelComm stage controller library - Qt 6 widget development files"
  TEXT "The header zelcommx.h, the link to the library, and the pkg-config and\nCMake files of the Qt 6 widget.")
zelcomm_deb_package(libzelcommx-qt6-designer SECTION devel ARCH any
  DEPENDS "libzelcommx1 ${same}"
  SUMMARY "ZelComm stage controller library - Qt Designer plugin"
  TEXT "Puts the ZelComm widget into Qt 6 Designer's widget box.")
zelcomm_deb_package(zelcomm-tools SECTION electronics ARCH any
  DEPENDS "libzelcomm1 ${same}"
  SUMMARY "ZelComm stage controller library - command-line tools"
  TEXT "zelcmd sends commands to a controller, runs an interactive prompt, finds\ncontrollers on the serial ports and walks through the library's calls;\nzelsim is a simulated controller on a pseudo-terminal.")
zelcomm_deb_package(zelcomm-gui SECTION electronics ARCH any
  DEPENDS "libzelcomm1 ${same}" "libzelcommx1 ${same}"
  SUMMARY "ZelComm stage controller library - desktop programs"
  TEXT "zeldemo, a demonstration of the library's calls, and zelcommx-host, a\nwindow around the ZelComm Qt widget.")
zelcomm_deb_package(python3-zelcomm SECTION python ARCH any
  DEPENDS "python3:any" "libzelcomm1 ${same}"
  SUMMARY "ZelComm stage controller library - Python 3 package"
  TEXT "The Python package zelcomm, which loads libzelcomm.so.1 through ctypes.")

# Components without a package would silently be left out.
get_cmake_property(installed_components COMPONENTS)
set(CPACK_COMPONENTS_ALL "")
foreach(component IN LISTS installed_components)
  if(component IN_LIST ZELCOMM_DEB_PACKAGES)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
  else()
    message(WARNING "install component '${component}' is in no Debian package: "
                    "give the install() rule one of the COMPONENT names ${ZELCOMM_DEB_PACKAGES} "
                    "or declare a package for it in cmake/packaging.cmake")
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelcomm)
set(CPACK_PACKAGE_VENDOR "The ZelComm authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZELCOMM_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZELCOMM_DEB_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELCOMM_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries of this tree, for dpkg-shlibdeps to find (their packages
# are declared above).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR}/library ${PROJECT_BINARY_DIR}/control)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb/compress_man_pages.cmake)
# cpack reads cmake/deb/ first: its CPackDeb.cmake leaves out the ldconfig
# maintainer scripts (the trigger above does that work).
set(CPACK_PROJECT_CONFIG_FILE ${ZELCOMM_DEB_DIR}/project_config.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
  "list(PREPEND CMAKE_MODULE_PATH \"${PROJECT_SOURCE_DIR}/cmake/deb\")\n")
include(CPack)
