# Installation rules: the library, its headers, a CMake package and a pkg-config file.
#
# cmake --install <build> [--prefix <dir>] lays out
#   lib/liblumo_rtp_common.so.1.0.0 (+ .so.1, .so)   the product
#   lib/liblumo_platform_host.so.1.0.0 (+ links)     the host platform layer (not on Android)
#   include/lumo/*.h                                 the public headers
#   lib/cmake/lumo_rtp_common/                       find_package(lumo_rtp_common CONFIG):
#                                                    lumo::rtp_common, lumo::platform_host
#   lib/pkgconfig/lumo_rtp_common.pc, lumo_platform_host.pc
# (lib stands for CMAKE_INSTALL_LIBDIR).

include(CMakePackageConfigHelpers)

set(LUMO_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/lumo_rtp_common")

# Imported as lumo::rtp_common and lumo::platform_host, the names the build
# tree's aliases carry too.
set(lumo_installed_targets lumo_rtp_common)
set_target_properties(lumo_rtp_common PROPERTIES EXPORT_NAME rtp_common)
if(TARGET lumo_platform_host)
  list(APPEND lumo_installed_targets lumo_platform_host)
  set_target_properties(lumo_platform_host PROPERTIES EXPORT_NAME platform_host)
endif()

install(TARGETS ${lumo_installed_targets}
  EXPORT lumo_rtp_common_targets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    COMPONENT runtime
    NAMELINK_COMPONENT development
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime)

install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/lumo"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
  COMPONENT development
  FILES_MATCHING PATTERN "*.h")

install(EXPORT lumo_rtp_common_targets
  NAMESPACE lumo::
  FILE lumo_rtp_common-targets.cmake
  DESTINATION "${LUMO_INSTALL_CMAKEDIR}"
  COMPONENT development)

configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/lumo_rtp_common-config.cmake.in"
  "${PROJECT_BINARY_DIR}/lumo_rtp_common-config.cmake"
  INSTALL_DESTINATION "${LUMO_INSTALL_CMAKEDIR}")
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/lumo_rtp_common-config-version.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/lumo_rtp_common-config.cmake"
    "${PROJECT_BINARY_DIR}/lumo_rtp_common-config-version.cmake"
  DESTINATION "${LUMO_INSTALL_CMAKEDIR}"
  COMPONENT development)

# The pkg-config files are written when they are installed, not when the
# project is configured, so that they name the prefix actually installed to
# (cmake --install --prefix <dir> changes it after configuration).
function(lumo_install_pkg_config name)
  set(template "${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in")
  set(output "${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(libdir "${CMAKE_INSTALL_LIBDIR}")
  else()
    set(libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(includedir "${CMAKE_INSTALL_INCLUDEDIR}")
  else()
    set(includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  # Android's C library has the threads built in; elsewhere -pthread.
  if(ANDROID)
    set(threads_flag "")
    set(private_libs "-llog")
  else()
    set(threads_flag "-pthread")
    set(private_libs "-lrt")
  endif()
  install(CODE "
    set(LUMO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(LUMO_PC_LIBDIR [[${libdir}]])
    set(LUMO_PC_INCLUDEDIR [[${includedir}]])
    set(LUMO_PC_VERSION [[${PROJECT_VERSION}]])
    set(LUMO_PC_THREADS [[${threads_flag}]])
    set(LUMO_PC_PRIVATE_LIBS [[${private_libs}]])
    configure_file([[${template}]] [[${output}]] @ONLY)
    " COMPONENT development)
  install(FILES "${output}"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    COMPONENT development)
endfunction()

lumo_install_pkg_config(lumo_rtp_common)
if(TARGET lumo_platform_host)
  lumo_install_pkg_config(lumo_platform_host)
endif()
