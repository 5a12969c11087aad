# Install rules, the CMake package, pkg-config's file and the packages CPack
# makes (cmake --build build --target package: a .deb and a .tar.gz).
include(CMakePackageConfigHelpers)

set(KELPIE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelpie)

install(FILES solver/box_qp.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelpie COMPONENT development)
install(TARGETS ${kelpie_targets} EXPORT kelpieTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(EXPORT kelpieTargets NAMESPACE kelpie:: DESTINATION ${KELPIE_CMAKE_DIR} COMPONENT development)

configure_package_config_file(cmake/kelpieConfig.cmake.in ${PROJECT_BINARY_DIR}/kelpieConfig.cmake
  INSTALL_DESTINATION ${KELPIE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelpieConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelpieConfig.cmake ${PROJECT_BINARY_DIR}/kelpieConfigVersion.cmake
  DESTINATION ${KELPIE_CMAKE_DIR} COMPONENT development)

# pkg-config: the prefix is found from the file's own place, so that the
# install tree may be moved (the .tar.gz) and installed under any prefix.
file(RELATIVE_PATH KELPIE_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KELPIE_PC_TO_PREFIX "${KELPIE_PC_TO_PREFIX}")
set(KELPIE_PC_LIBS_PRIVATE)
foreach(library ${LAPACK_LIBRARIES} ${BLAS_LIBRARIES} ${KELPIE_RUNTIME_LIBRARIES})
  if(library MATCHES "^(/.*/)?lib([^/]+)\\.(so|a)(\\.[0-9.]+)?$")
    set(flag -l${CMAKE_MATCH_2})
  elseif(library MATCHES "^-")
    set(flag ${library})
  else()
    set(flag -l${library})
  endif()
  if(NOT flag IN_LIST KELPIE_PC_LIBS_PRIVATE)
    list(APPEND KELPIE_PC_LIBS_PRIVATE ${flag})
  endif()
endforeach()
list(JOIN KELPIE_PC_LIBS_PRIVATE " " KELPIE_PC_LIBS_PRIVATE)
configure_file(cmake/kelpie.pc.in ${PROJECT_BINARY_DIR}/kelpie.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelpie.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

install(FILES README.md COPYING DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)

set(CPACK_PACKAGE_NAME kelpie)
set(CPACK_PACKAGE_VENDOR kelpie)
set(CPACK_PACKAGE_CONTACT "kelpie developers <kelpie@users.noreply.localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dense quadratic programmes with simple bounds (C library)")
set(CPACK_PACKAGE_DESCRIPTION "Solves minimise 1/2 x'Hx + f'x subject to l <= x <= u for dense H: \
the shared and static library libkelpie, its header <kelpie/box_qp.h>, and files for CMake's \
find_package(kelpie) and pkg-config.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/COPYING)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The shared library's dependencies (libc, libstdc++, the BLAS it was linked
# against) as dpkg-shlibdeps reads them off the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# libkelpie.a and kelpieConfig.cmake link against BLAS and LAPACK by name.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libopenblas-dev | libblas-dev, libopenblas-dev | liblapack-dev, pkg-config")
include(CPack)
