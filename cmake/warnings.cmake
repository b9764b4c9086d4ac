# The warnings every target of ours compiles with; -Werror when MORANDA_WERROR is on (CI and debug).
option(MORANDA_WERROR "Treat warnings as errors" OFF)

function(moranda_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough
    -Wno-missing-field-initializers)
  if(MORANDA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
