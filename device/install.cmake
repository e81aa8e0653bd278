# What `cmake --install` puts where: "runtime" (the library alone, which a
# machine may have for several architectures), "common" (what a machine
# needs once for the library: the udev rule, its helper, the vendor file,
# the man page) and "development" (the headers, the unversioned link, the
# status helpers, quarlin.pc and the CMake package quarlin::quarlin). Each
# program installs itself in a component of its own.
include(CMakePackageConfigHelpers)

set(quarlin_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/quarlin)

install(TARGETS quarlin quarlin_status EXPORT quarlin-targets
  LIBRARY COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE COMPONENT development)
install(DIRECTORY include/quarlin DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT quarlin-targets NAMESPACE quarlin:: DESTINATION ${quarlin_cmake_dir} COMPONENT development)
configure_package_config_file(cmake/quarlin-config.cmake.in quarlin-config.cmake
  INSTALL_DESTINATION ${quarlin_cmake_dir})
# The product's version, as QUARLIN_VERSION_* and QuarlinVersion() give it.
write_basic_package_version_file(quarlin-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/quarlin-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/quarlin-config-version.cmake
  DESTINATION ${quarlin_cmake_dir} COMPONENT development)

# watchdog_install_program(<target> COMPONENT <component>): installs a
# program that links the library, in <component>. It finds libquarlin.so.1
# beside the build tree's bin/ ($ORIGIN/../lib). Installed in a system
# directory it needs no run path, the dynamic linker looks there by itself;
# under any other prefix it looks in the prefix's own library directory.
#
# The build tree's binary is linked with its final run path: had CMake to
# rewrite it at install, it would pad it with an empty entry, which means
# the current directory. A run path that goes is removed after the copy.
function(watchdog_install_program target)
  cmake_parse_arguments(PARSE_ARGV 1 program "" "COMPONENT" "")
  if(NOT program_COMPONENT)
    message(FATAL_ERROR "watchdog_install_program(${target}): no COMPONENT")
  endif()
  set(build_runpath "$ORIGIN/../lib")
  file(RELATIVE_PATH libdir ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set(runpath "$ORIGIN/${libdir}" "${build_runpath}")
  list(REMOVE_DUPLICATES runpath)
  set(system_libdir OFF)
  if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    set(system_libdir ON)
    set(runpath "${build_runpath}")
  endif()
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${runpath}")
  install(TARGETS ${target} COMPONENT ${program_COMPONENT})
  if(system_libdir)
    install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\")"
      COMPONENT ${program_COMPONENT})
  endif()
endfunction()

# pkg-config wants absolute directories, as given at configure time.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(quarlin_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(quarlin_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/quarlin.pc.in quarlin.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quarlin.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# watchdog_system_dir(<variable> <package> <pc-variable> <fallback> <doc>):
# the cache variable <variable>, where a system service reads its files,
# whatever the prefix: <package>.pc's <pc-variable> says where; without it,
# <fallback> under the prefix.
function(watchdog_system_dir variable package pc_variable fallback doc)
  if(NOT DEFINED CACHE{${variable}})
    pkg_get_variable(dir ${package} ${pc_variable})
    if(NOT dir)
      set(dir "${fallback}")
    endif()
    set(${variable} "${dir}" CACHE STRING "${doc}; relative: under the install prefix")
  endif()
endfunction()

# The udev rule and its helper go where the system's udev looks. They, the
# vendor file and libquarlin(7) make the component "common": what every user
# of the library gets.
watchdog_system_dir(WATCHDOG_UDEV_DIR udev udevdir lib/udev "udev's directory, for the rule (in rules.d) and its helper")
set(WATCHDOG_UDEV_GROUP "" CACHE STRING
  "A group whose members may open the devices too (e.g. plugdev); empty: the user at the seat alone")
if(IS_ABSOLUTE "${WATCHDOG_UDEV_DIR}")
  set(quarlin_udev_dir "${WATCHDOG_UDEV_DIR}")
else()
  set(quarlin_udev_dir "${CMAKE_INSTALL_PREFIX}/${WATCHDOG_UDEV_DIR}")
endif()

add_executable(quarlin-udev udev/quarlin-udev.cpp)
target_link_libraries(quarlin-udev PRIVATE quarlin_settings watchdog_warnings)
watchdog_without_cxx_runtime(quarlin-udev)
install(TARGETS quarlin-udev DESTINATION ${quarlin_udev_dir} COMPONENT common)

set(quarlin_udev_rules ${CMAKE_CURRENT_BINARY_DIR}/70-quarlin.rules)
watchdog_udev_rules(rules "${quarlin_udev_dir}/quarlin-udev" "${QUARLIN_VENDOR_FILE}" "${WATCHDOG_UDEV_GROUP}")
file(CONFIGURE OUTPUT ${quarlin_udev_rules} CONTENT "${rules}" @ONLY)
install(FILES ${quarlin_udev_rules} DESTINATION ${quarlin_udev_dir}/rules.d COMPONENT common)
# For the man pages, here (libquarlin(7)) and in the programs' directories,
# watchdog-set's rule and the tests.
set(WATCHDOG_UDEV_RULES_FILE "${quarlin_udev_dir}/rules.d/70-quarlin.rules")
set(WATCHDOG_UDEV_HELPER_FILE "${quarlin_udev_dir}/quarlin-udev")
set(WATCHDOG_UDEV_RULES_FILE "${WATCHDOG_UDEV_RULES_FILE}" PARENT_SCOPE)
set(WATCHDOG_UDEV_RULES_DIR "${quarlin_udev_dir}/rules.d" PARENT_SCOPE)
set_target_properties(quarlin PROPERTIES
  QUARLIN_UDEV_RULES ${quarlin_udev_rules}
  QUARLIN_UDEV_HELPER ${quarlin_udev_dir}/quarlin-udev)

# The vendor file as shipped: nothing but comments. An installation over
# one that is there already keeps it: it holds the administrator's IDs.
# (dpkg treats it as a configuration file of its own accord.)
configure_file(usb-vendors.in ${CMAKE_CURRENT_BINARY_DIR}/usb-vendors @ONLY)
get_filename_component(quarlin_vendor_dir "${QUARLIN_VENDOR_FILE}" DIRECTORY)
get_filename_component(quarlin_vendor_name "${QUARLIN_VENDOR_FILE}" NAME)
install(CODE "
  if(EXISTS \"\$ENV{DESTDIR}${QUARLIN_VENDOR_FILE}\")
    message(STATUS \"Kept: \$ENV{DESTDIR}${QUARLIN_VENDOR_FILE}\")
  else()
    file(INSTALL DESTINATION \"${quarlin_vendor_dir}\" TYPE FILE
         RENAME \"${quarlin_vendor_name}\" FILES \"${CMAKE_CURRENT_BINARY_DIR}/usb-vendors\")
  endif()" COMPONENT common)

if(watchdog_vendor_ids)
  list(JOIN watchdog_vendor_ids ", " names)
  message(STATUS "USB vendor IDs built in: ${names}")
else()
  message(STATUS "No USB vendor ID built in: the library and the udev rule use those of "
                 "${QUARLIN_VENDOR_FILE} or QUARLIN_USB_VENDORS")
endif()

watchdog_man_page(libquarlin.7.md 7 COMPONENT common)
