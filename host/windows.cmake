# The command-line host on Windows: wanmeter.exe beside wanmeter.dll, which
# it loads with LoadLibraryW. The commands are the same sources as on Linux,
# over the Windows backend of the seam; inspect and repair read the files
# with POSIX calls of their own and say so on Windows instead.
#
# The kept libraries are header-only here. The compiler is pointed at their
# own folders only, never at the build machine's /usr/include as a whole: a
# folder of the build tree holds one link per library.
set(wanmeter_host_headers ${CMAKE_BINARY_DIR}/include/host_libraries)
file(MAKE_DIRECTORY ${wanmeter_host_headers})
foreach(library CLI nlohmann toml++)
  if(NOT EXISTS /usr/include/${library})
    message(FATAL_ERROR "/usr/include/${library} is missing: scripts/deps.sh installs it")
  endif()
  file(CREATE_LINK /usr/include/${library} ${wanmeter_host_headers}/${library} SYMBOLIC)
endforeach()
# cpp-httplib as one header, from Debian's source package: scripts/
# httplib-source.sh fetches it (scripts/deps-windows.sh runs it).
set(WANMETER_HTTPLIB_DIR /var/cache/wanmeter/httplib CACHE PATH
    "The folder that holds the header-only httplib.h")
if(NOT EXISTS ${WANMETER_HTTPLIB_DIR}/httplib.h)
  message(FATAL_ERROR "no header-only httplib.h in ${WANMETER_HTTPLIB_DIR}: scripts/httplib-source.sh "
          "fetches it from Debian's source package")
endif()
file(CREATE_LINK ${WANMETER_HTTPLIB_DIR}/httplib.h ${wanmeter_host_headers}/httplib.h SYMBOLIC)

add_library(wanmeter_host_lib STATIC data_files.cc data_files_win32.cc figures.cc format.cc interfaces.cc
            module_loader.cc save_watch.cc settings.cc tray.cc tray_lines.cc tray_lock.cc views.cc
            view_render.cc windows_host.cc
            chart.cc live_meter.cc metrics.cc ui_bounds.cc ui_commands.cc ui_page.cc ui_reader.cc ui_server.cc
            ui_socket_win32.cc)
wanmeter_include_root(wanmeter_host_lib host)
target_include_directories(wanmeter_host_lib SYSTEM PUBLIC ${wanmeter_host_headers})
target_link_libraries(wanmeter_host_lib PUBLIC wanmeter_api wanmeter_store wanmeter_discovery
                      wanmeter_platform_win32 ws2_32)
# localtime_r of the C library's POSIX face.
target_compile_definitions(wanmeter_host_lib PUBLIC _POSIX_THREAD_SAFE_FUNCTIONS)

# The manifest makes UTF-8 the process's code page (Windows 10 1903 and
# later), which is what the host's narrow strings hold; older systems keep
# their ANSI code page, and paths with characters beyond it fail there.
enable_language(RC)
add_executable(wanmeter_host main.cc wanmeter.rc)
set_target_properties(wanmeter_host PROPERTIES
  OUTPUT_NAME wanmeter
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_link_libraries(wanmeter_host PRIVATE wanmeter_host_lib)
