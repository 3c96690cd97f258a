# Warnings are errors for the project's own code.
# g++ 12's flow-based warnings report paths that cannot happen inside the
# standard library and GoogleTest once inlined at -O2 and above (GCC bugs
# 105651, 106199 and kin); those stay warnings, everything else is an error.
function(tolvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers
    $<$<CXX_COMPILER_ID:GNU>:-Wno-error=restrict -Wno-error=stringop-overflow -Wno-error=use-after-free>)
endfunction()

# Exports the system services (platform/win) from an executable or a shared
# library (the viewer), so the runtime libraries loaded by name can call
# them. Every object of the library is linked in, used by the target or not.
function(tolvane_export_system_services target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  endif()
  target_link_libraries(${target} PRIVATE win)
  target_link_options(${target} PRIVATE
    "LINKER:--whole-archive" "$<TARGET_FILE:win>" "LINKER:--no-whole-archive")
endfunction()

# An executable (or the viewer library) that runs the program: it exports the
# system services, and building it builds the runtimes it loads by name
# (d3d8, dinput8, and any variants named after the target).
function(tolvane_runs_the_program target)
  tolvane_export_system_services(${target})
  foreach(runtime d3d8 dinput8 ${ARGN})
    if(TARGET ${runtime})
      add_dependencies(${target} ${runtime})
    endif()
  endforeach()
endfunction()
