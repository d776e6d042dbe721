# `cmake --install`: libquorvel.so with its soname link, quorvel.h, a
# pkg-config file, a CMake package (Quorvel::quorvel), the udev rule that
# gives the logged-in user access to the adapters and, with the operator
# program (which installs itself), its desktop entry.
include(CMakePackageConfigHelpers)

install(TARGETS quorvel EXPORT QuorvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(QUORVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvel)
install(EXPORT QuorvelTargets NAMESPACE Quorvel:: DESTINATION ${QUORVEL_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/packaging/QuorvelConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/QuorvelConfig.cmake INSTALL_DESTINATION ${QUORVEL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/QuorvelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/QuorvelConfig.cmake
              ${CMAKE_BINARY_DIR}/packaging/QuorvelConfigVersion.cmake
        DESTINATION ${QUORVEL_CMAKE_DIR})

# The pkg-config file finds its prefix from where it lies, so an install
# with --prefix (or DESTDIR) that differs from the configured one still works.
file(RELATIVE_PATH QUORVEL_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_SOURCE_DIR}/packaging/quorvel.pc.in ${CMAKE_BINARY_DIR}/packaging/quorvel.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/quorvel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# udev reads rules from /usr/lib/udev/rules.d (prefix /usr) and from
# /etc/udev/rules.d; with another prefix the rule lands below it and must be
# copied there (see the README).
set(QUORVEL_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "Where the adapters' udev rule is installed")
string(SUBSTRING ${QUORVEL_VENDOR_ID} 2 4 QUORVEL_UDEV_VENDOR_ID)
string(TOLOWER ${QUORVEL_UDEV_VENDOR_ID} QUORVEL_UDEV_VENDOR_ID)  # as sysfs shows idVendor
configure_file(${CMAKE_SOURCE_DIR}/packaging/70-quorvel-adapters.rules.in
               ${CMAKE_BINARY_DIR}/packaging/70-quorvel-adapters.rules @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/70-quorvel-adapters.rules DESTINATION ${QUORVEL_UDEV_RULES_DIR})

# The desktop's application menus list the operator program by this entry.
if(TARGET dosiran-redi)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/dosiran-redi.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
