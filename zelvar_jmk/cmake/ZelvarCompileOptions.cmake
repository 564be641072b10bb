# Warnings and the optional sanitizer build, shared by every target of this package.
#   -DZELVAR_SANITIZER=address   AddressSanitizer + UndefinedBehaviorSanitizer
#   -DZELVAR_SANITIZER=thread    ThreadSanitizer
set(ZELVAR_SANITIZER "" CACHE STRING "Sanitizer build: empty, address or thread")

function(zelvar_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

if(ZELVAR_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZELVAR_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZELVAR_SANITIZER STREQUAL "")
  message(FATAL_ERROR "ZELVAR_SANITIZER must be empty, address or thread")
endif()
