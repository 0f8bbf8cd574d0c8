# The install kit: `cmake --install build --prefix P` lays out
#   P/lib/                 the engine and platform libraries (each finds the others beside it)
#   P/include/vel/         the host headers and the control API headers
#   P/lib/cmake/VEL/       the CMake package (find_package(VEL))
#   P/lib/pkgconfig/       vel.pc and vel-control.pc
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VEL_VERSION 6.8.0)
set(VEL_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(VEL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vel)
set(VEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VEL)

# Whatever this tree builds of the seven engine libraries and the platform facilities.
set(VEL_INSTALLED_ENGINE_LIBRARIES)
foreach(library VELStd6 VELD3D6 VELDS6 VELDI6 VELWin6 TrayHook32 BmpGraphicsPlugin)
  if(TARGET ${library})
    list(APPEND VEL_INSTALLED_ENGINE_LIBRARIES ${library})
  endif()
endforeach()
set(VEL_INSTALLED_PLATFORM_FACILITIES)
foreach(facility kernel com user d3d9 d3dx dsound dshow dinput golden)
  if(TARGET plat_${facility})
    list(APPEND VEL_INSTALLED_PLATFORM_FACILITIES ${facility})
  endif()
endforeach()
list(TRANSFORM VEL_INSTALLED_PLATFORM_FACILITIES PREPEND plat_ OUTPUT_VARIABLE platform_targets)

# Installed libraries keep finding one another through $ORIGIN, wherever the kit is put.
set_target_properties(${VEL_INSTALLED_ENGINE_LIBRARIES} ${platform_targets} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${VEL_INSTALLED_ENGINE_LIBRARIES} ${platform_targets}
        LIBRARY DESTINATION ${VEL_INSTALL_LIBDIR} COMPONENT runtime)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ ${PROJECT_SOURCE_DIR}/platform/control/
        DESTINATION ${VEL_INSTALL_INCLUDEDIR} COMPONENT development FILES_MATCHING PATTERN "*.h")

# The media graph's filter base classes are host-facing (a host may hand its own filter to the video
# texture), with the platform declarations they stand on.
if(TARGET plat_dshow)
  foreach(header win_types win_com win_kernel win_user dsound dshow dshow_types dshow_interfaces)
    install(FILES ${PROJECT_SOURCE_DIR}/platform/include/${header}.h DESTINATION ${VEL_INSTALL_INCLUDEDIR}
            COMPONENT development)
  endforeach()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/dshow_base DESTINATION ${VEL_INSTALL_INCLUDEDIR}
          COMPONENT development FILES_MATCHING PATTERN "*.h")
endif()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VELConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/kit/VELConfig.cmake
                              INSTALL_DESTINATION ${VEL_INSTALL_CMAKEDIR}
                              PATH_VARS VEL_INSTALL_LIBDIR VEL_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kit/VELConfigVersion.cmake VERSION ${VEL_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kit/VELConfig.cmake ${CMAKE_BINARY_DIR}/kit/VELConfigVersion.cmake
        DESTINATION ${VEL_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config files locate the prefix from their own folder, so the kit can be moved.
file(RELATIVE_PATH VEL_PC_PREFIX_FROM_PCDIR /prefix/${VEL_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VEL_PC_PREFIX_FROM_PCDIR "${VEL_PC_PREFIX_FROM_PCDIR}")
list(TRANSFORM VEL_INSTALLED_PLATFORM_FACILITIES PREPEND -lplat_ OUTPUT_VARIABLE pc_libs)
list(JOIN pc_libs " " VEL_PC_PLATFORM_LIBS)
configure_file(${PROJECT_SOURCE_DIR}/cmake/vel.pc.in ${CMAKE_BINARY_DIR}/kit/vel.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/vel-control.pc.in ${CMAKE_BINARY_DIR}/kit/vel-control.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kit/vel.pc ${CMAKE_BINARY_DIR}/kit/vel-control.pc
        DESTINATION ${VEL_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
