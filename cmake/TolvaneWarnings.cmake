# Warnings are errors for the project's own code.
function(tolvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
endfunction()

# Exports the system services (platform/win) from an executable, so the
# runtime libraries it loads by name can call them. Every object of the
# library is linked in, used by the executable itself or not.
function(tolvane_export_system_services target)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  target_link_libraries(${target} PRIVATE win)
  target_link_options(${target} PRIVATE
    "LINKER:--whole-archive" "$<TARGET_FILE:win>" "LINKER:--no-whole-archive")
endfunction()
