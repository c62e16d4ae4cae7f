# Build conventions shared by every target of the project.

add_library(tessarine_options INTERFACE)
target_compile_options(tessarine_options INTERFACE -Wall -Wextra)
if(TESSARINE_WERROR)
  target_compile_options(tessarine_options INTERFACE -Werror)
endif()
if(TESSARINE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# tessarine_module(<target> [LINK <libs>...])
# One static library per source folder, made of every .cpp and .h in the calling folder.
function(tessarine_module target)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LINK} PRIVATE tessarine_options)
endfunction()
