# Warnings for our own targets only; linked PRIVATE, never exported.
add_library(quorvane_warnings INTERFACE)
target_compile_options(quorvane_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wnon-virtual-dtor
  $<$<BOOL:${QUORVANE_WERROR}>:-Werror>
)
