# Given to the project's configure as CMAKE_PROJECT_INCLUDE by
# check_android_bp.cmake: once the top directory has been read, it writes to
# LUMO_DUMP_FILE, as a CMake script, what the product is compiled and
# linked from. The product's sources are its own and those of each object
# library it takes its objects from; each of those targets compiles some of
# them, and its compile properties are written too.

# Appends the target's sources to out, each as an absolute path.
function(lumo_absolute_sources target target_sources out)
  get_target_property(dir ${target} SOURCE_DIR)
  set(paths ${${out}})
  foreach(source IN LISTS target_sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE path)
    list(APPEND paths "${path}")
  endforeach()
  set(${out} "${paths}" PARENT_SCOPE)
endfunction()

function(lumo_dump_product)
  set(product lumo_rtp_common)
  get_target_property(product_sources ${product} SOURCES)
  set(sources)
  set(compiling)
  set(own)
  foreach(source IN LISTS product_sources)
    if(source MATCHES "^\\$<TARGET_OBJECTS:([^>]+)>$")
      set(objects ${CMAKE_MATCH_1})
      get_target_property(object_sources ${objects} SOURCES)
      lumo_absolute_sources(${objects} "${object_sources}" sources)
      list(APPEND compiling ${objects})
    else()
      lumo_absolute_sources(${product} "${source}" sources)
      set(own ON)
    endif()
  endforeach()
  if(own)
    list(APPEND compiling ${product})
  endif()

  set(text "set(product_sources [==[${sources}]==])\nset(product_compiling [==[${compiling}]==])\n")
  foreach(property LINK_OPTIONS INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(value ${product} ${property})
    string(APPEND text "set(product_${property} [==[${value}]==])\n")
  endforeach()
  foreach(target IN LISTS compiling)
    foreach(property COMPILE_OPTIONS INCLUDE_DIRECTORIES CXX_STANDARD CXX_EXTENSIONS
                     CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN)
      get_target_property(value ${target} ${property})
      string(APPEND text "set(${target}_${property} [==[${value}]==])\n")
    endforeach()
  endforeach()
  file(WRITE "${LUMO_DUMP_FILE}" "${text}")
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL lumo_dump_product)
