# `make package`: one Debian package with the command-line tool, the library, its data
# documents, the interface headers and the helper tool with its service unit. The
# package is built from a tree configured with the /usr prefix (the Makefile does that),
# so the paths compiled into the library and the tools are the package's own.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tidewell)
set(CPACK_PACKAGE_VENDOR "Tidewell")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "disk cleaner: application leftovers, junk, large files, duplicates, disk usage")
# One string: several arguments would make a list, and the ";" between its items
# would begin the description's lines.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "The tidewell command finds the files applications leave behind, system junk, large files,\n"
  "duplicates and similar images, measures disk usage, lists startup items and reads sensors;\n"
  "it removes, moves to the Trash or shreds what you choose. The package also holds the\n"
  "engine library (libtidewell-core) with its headers, CMake package and pkg-config file,\n"
  "and the privileged helper service that removes what needs root.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tidewell developers <tidewell@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec installs the helper for a user who is not root; libvips, opened when an image
# in a format beyond JPEG and PNG is compared, is not seen by the dependency scan.
string(REGEX REPLACE "^libvips\\.so\\.([0-9]+)$" "libvips\\1" tw_vips_package "${TW_VIPS_SONAME}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec | policykit-1, ${tw_vips_package}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The maintainer scripts start and stop the helper service (or, without systemd, the
# helper process), and a purge removes what `helper install` wrote.
if(TARGET tidewell_helper)
  get_target_property(helper_name tidewell_helper OUTPUT_NAME)
  foreach(script postinst prerm postrm)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/install/debian/${script}.in
      ${CMAKE_BINARY_DIR}/generated/debian/${script} @ONLY)
    list(APPEND maintainer_scripts ${CMAKE_BINARY_DIR}/generated/debian/${script})
  endforeach()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${maintainer_scripts})
endif()

include(CPack)
