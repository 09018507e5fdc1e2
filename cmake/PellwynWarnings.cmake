# Common warning set for every Pellwyn target.
add_library(pellwyn_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(pellwyn_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
endif()
