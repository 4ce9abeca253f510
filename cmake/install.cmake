# What `cmake --install` puts where. By default everything goes to the
# user's own ~/.local, so no root is needed and the history survives a
# rebuild or a fresh clone:
#   bin/wanmeter                              the program
#   bin/wanmeter-ui                           its ui, metrics and chart
#   bin/wanmeter-tray                         its tray
#   lib/wanmeter/wanmeter.so                  the module; its data files and
#                                             wanmeter.toml lie beside it
#   lib/wanmeter/wanmeter-fleet.so            the fleet's client, which the
#                                             tray loads to push
#   lib/wanmeter/wanmeter.toml                the shipped settings, when none
#                                             is there yet
#   share/man/man<N>/                         the man pages of the tree
#   share/systemd/user/wanmeter-tray.service  the tray as a user service
# The program finds the module at ../lib/wanmeter/wanmeter.so from itself
# (host/main.cc), so the two must keep these places relative to each other.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Where cmake --install puts wanmeter" FORCE)
endif()

install(TARGETS wanmeter_host wanmeter_ui_host wanmeter_tray_host RUNTIME DESTINATION bin)

# The module replaces the installed one in one rename rather than being
# written over in place: a running tray has the old file mapped, and a file
# truncated under it would end that tray with SIGBUS.
install(CODE "
  set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${WANMETER_MODULE_INSTALL_DIR}\")
  file(MAKE_DIRECTORY \"\${dir}\")
  message(STATUS \"Installing: \${dir}/wanmeter.so\")
  file(COPY_FILE \"$<TARGET_FILE:wanmeter_module>\" \"\${dir}/.wanmeter.so.new\")
  file(RENAME \"\${dir}/.wanmeter.so.new\" \"\${dir}/wanmeter.so\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${dir}/wanmeter.so\")
")

# The fleet's client, which the tray loads to push, beside the module and
# replaced the same way.
install(CODE "
  set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${WANMETER_MODULE_INSTALL_DIR}\")
  message(STATUS \"Installing: \${dir}/wanmeter-fleet.so\")
  file(COPY_FILE \"$<TARGET_FILE:wanmeter_fleet_wire>\" \"\${dir}/.wanmeter-fleet.so.new\")
  file(RENAME \"\${dir}/.wanmeter-fleet.so.new\" \"\${dir}/wanmeter-fleet.so\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${dir}/wanmeter-fleet.so\")
")

# The shipped settings (module/wanmeter.toml: the keywords that mark LTE and
# 5G modems) go beside the module only when no settings file is there, so a
# user's own is never replaced. Like the data files, the file is left out of
# the install's manifest: an uninstall keeps what the user may have edited.
# A package's module reads the user's settings folder instead; the hosts
# copy this file there when the user has none (platform/linux/data_place.h).
install(CODE "
  set(settings \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${WANMETER_MODULE_INSTALL_DIR}/wanmeter.toml\")
  if(EXISTS \"\${settings}\")
    message(STATUS \"Kept: \${settings}\")
  else()
    message(STATUS \"Installing: \${settings}\")
    file(COPY_FILE \"${CMAKE_SOURCE_DIR}/module/wanmeter.toml\" \"\${settings}\")
  endif()
")

# A package puts the unit in lib/systemd/user, where systemd finds it; an
# install from source leaves it for the user to link (scripts/run.sh).
set(WANMETER_USER_UNIT_DIR share/systemd/user CACHE STRING
    "The user unit's folder below the install prefix")

# The unit names the program where this install puts it, so it is made at
# install time, for the prefix of that install (--prefix included). The path
# is quoted, and a % in it doubled, as the unit's command line needs.
install(CODE "
  string(REPLACE \"%\" \"%%\" WANMETER_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/bin/wanmeter\")
  set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${WANMETER_USER_UNIT_DIR}/wanmeter-tray.service\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/host/systemd/wanmeter-tray.service.in\" \"\${unit}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")
")

# Whatever man pages the tree holds, each in the section its name ends with.
file(GLOB_RECURSE wanmeter_man_pages CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/man/*.[1-8] ${CMAKE_SOURCE_DIR}/doc/*.[1-8]
     ${CMAKE_SOURCE_DIR}/docs/*.[1-8] ${CMAKE_SOURCE_DIR}/host/*.[1-8])
foreach(page IN LISTS wanmeter_man_pages)
  string(REGEX MATCH "[1-8]$" section "${page}")
  install(FILES "${page}" DESTINATION share/man/man${section})
endforeach()

# `cmake --build build --target uninstall` removes every file of the last
# install (install_manifest.txt, the module and the unit included) and keeps
# the data files beside the module; WANMETER_REMOVE_DATA=1 removes them too.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)
