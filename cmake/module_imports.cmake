# Lists what a loaded shared object (MODULE) takes from the executable: every symbol it leaves
# undefined that one of the executable's static libraries (ARCHIVES, separated by "|") defines.
# Writes DYNAMIC_LIST, the executable's --dynamic-list of these symbols and of the module's own
# weak or unique data that the libraries also define (an inline variable or a function's static
# must exist once in the process), and EXTERN_SCRIPT, a linker script that forces the undefined
# ones into the executable's link although its own code may not use them.
#
#   cmake -DNM=nm -DMODULE=m.so -DARCHIVES="a.a|b.a" -DDYNAMIC_LIST=out.list
#         -DEXTERN_SCRIPT=out.ld -P module_imports.cmake

# nm_symbols(<out> <type regex> args...): the names of the symbols nm lists with a matching type.
function(nm_symbols out types)
  execute_process(COMMAND ${NM} --format=posix ${ARGN} OUTPUT_VARIABLE text
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} ${ARGN} failed")
  endif()
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) (${types})( |$)")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" archives "${ARCHIVES}")
nm_symbols(undefined "U" -D --undefined-only ${MODULE})
nm_symbols(shared_data "[uV]" -D --defined-only ${MODULE})
nm_symbols(provided "[TDBRVWui]" --defined-only ${archives})

foreach(name IN LISTS provided)
  set("provided:${name}" TRUE)
endforeach()
# Versioned names (name@VERSION) belong to the system's libraries.
set(imports ${undefined})
list(FILTER imports INCLUDE REGEX "^[A-Za-z0-9_.$]+$")
set(shared ${shared_data})
foreach(list_name imports shared)
  set(kept "")
  foreach(name IN LISTS ${list_name})
    if(DEFINED "provided:${name}")
      list(APPEND kept "${name}")
    endif()
  endforeach()
  set(${list_name} "${kept}")
endforeach()
if(NOT imports)
  message(FATAL_ERROR "${MODULE} takes no symbol from ${ARCHIVES}")
endif()

list(SORT imports)
list(SORT shared)
set(list_text "{\n")
set(extern_text "EXTERN(\n")
foreach(name IN LISTS imports)
  string(APPEND list_text "  \"${name}\";\n")
  string(APPEND extern_text "  ${name}\n")
endforeach()
foreach(name IN LISTS shared)
  string(APPEND list_text "  \"${name}\";\n")
endforeach()
string(APPEND list_text "};\n")
string(APPEND extern_text ")\n")
file(WRITE ${DYNAMIC_LIST} "${list_text}")
file(WRITE ${EXTERN_SCRIPT} "${extern_text}")
