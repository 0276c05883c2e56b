# One place for the build flags: every target links tarnwick_flags.
add_library(tarnwick_flags INTERFACE)
target_compile_features(tarnwick_flags INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(tarnwick_flags INTERFACE -Wall -Wextra
  $<$<BOOL:${TARNWICK_WERROR}>:-Werror>)
target_compile_definitions(tarnwick_flags INTERFACE _GLIBCXX_ASSERTIONS)
if(TARNWICK_SANITIZE)
  target_compile_options(tarnwick_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tarnwick_flags INTERFACE -fsanitize=address,undefined)
endif()
