# msgpack-cxx is header-only. The Windows build cannot see the host's
# /usr/include as a whole, so the host build publishes just msgpack's headers.
if(NOT TV_MSGPACK_INCLUDE)
  find_path(TV_MSGPACK_HEADER msgpack.hpp REQUIRED)
  set(TV_MSGPACK_INCLUDE ${CMAKE_BINARY_DIR}/msgpack-include)
  file(MAKE_DIRECTORY ${TV_MSGPACK_INCLUDE})
  file(CREATE_LINK ${TV_MSGPACK_HEADER}/msgpack.hpp ${TV_MSGPACK_INCLUDE}/msgpack.hpp SYMBOLIC)
  file(CREATE_LINK ${TV_MSGPACK_HEADER}/msgpack ${TV_MSGPACK_INCLUDE}/msgpack SYMBOLIC)
endif()
add_library(tv_msgpack INTERFACE)
target_include_directories(tv_msgpack SYSTEM INTERFACE ${TV_MSGPACK_INCLUDE})
target_compile_definitions(tv_msgpack INTERFACE MSGPACK_NO_BOOST MSGPACK_DEFAULT_API_VERSION=3)
