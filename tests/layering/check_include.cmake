# Compiles one probe per header, a file holding nothing but its #include,
# with the include directories and definitions of LIBRARY. Each header of
# REFUSED must not be found; each of ALLOWED must compile. Fails, naming the
# header, on the first that does otherwise.
#
# cmake -DCOMPILER=... -DLIBRARY=... -DINCLUDES=... -DDEFINITIONS=...
#       -DREFUSED=a.h;b.h -DALLOWED=c.h -DWORK=dir -P check_include.cmake
set(flags -std=c++20 -fsyntax-only)
# A library's properties may hold empty entries (a generator expression that
# came to nothing); they are no flag.
foreach(dir IN LISTS INCLUDES)
  if(NOT dir STREQUAL "")
    list(APPEND flags -I${dir})
  endif()
endforeach()
foreach(definition IN LISTS DEFINITIONS)
  if(NOT definition STREQUAL "")
    list(APPEND flags -D${definition})
  endif()
endforeach()
file(MAKE_DIRECTORY ${WORK})

function(compile_probe header result errors)
  string(MAKE_C_IDENTIFIER "${header}" name)
  set(probe ${WORK}/${name}.cc)
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} ${flags} ${probe}
                  RESULT_VARIABLE status ERROR_VARIABLE output OUTPUT_QUIET)
  set(${result} ${status} PARENT_SCOPE)
  set(${errors} "${output}" PARENT_SCOPE)
endfunction()

foreach(header IN LISTS REFUSED)
  compile_probe(${header} status output)
  if(status EQUAL 0)
    # A plain line, which CMake does not wrap, for whoever reads the verdict.
    message("${LIBRARY} finds ${header}, which runs against the direction of the libraries")
    message(FATAL_ERROR "an include against the direction compiles")
  endif()
  # Refused because the header is not there, and not for some other fault of
  # the probe: GCC says "No such file", Clang "file not found".
  string(FIND "${output}" "${header}" named)
  if(named EQUAL -1 OR NOT output MATCHES "No such file|file not found")
    message(FATAL_ERROR "the probe of ${header} failed for another reason:\n${output}")
  endif()
  message(STATUS "${LIBRARY} cannot include ${header}")
endforeach()

foreach(header IN LISTS ALLOWED)
  compile_probe(${header} status output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${LIBRARY} cannot compile #include \"${header}\":\n${output}")
  endif()
  message(STATUS "${LIBRARY} includes ${header}")
endforeach()
