# Warnings for our own code; third-party code (GoogleTest) is added before this file.
# Errors only where asked for (test.sh and CI): another compiler's new warning
# must not break a user's build.
option(RURIDA_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(RURIDA_WERROR)
  add_compile_options(-Werror)
endif()
# GCC 12 at -O2 with the sanitizers reports maybe-uninitialized inside
# libstdc++'s std::function (reached through std::regex): a false positive.
if(RURIDA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()
# The googletest macros expand to code that trips these under clang only.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-gnu-zero-variadic-macro-arguments>)
endif()
