# Common warning set for every Pellwyn target.
option(PELLWYN_WARNINGS_AS_ERRORS "Fail the build on a warning in Pellwyn's own code" OFF)
add_library(pellwyn_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(pellwyn_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
  # Third-party headers come in as system includes (imported targets), so only our code counts.
  if(PELLWYN_WARNINGS_AS_ERRORS)
    target_compile_options(pellwyn_warnings INTERFACE -Werror)
  endif()
endif()
